/*
 * Provides the record writer through which suggest_name's answer becomes JSON text.
 */
#include "routes/worktrees/answers.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(kestrova::routes::worktrees::SuggestedName)
