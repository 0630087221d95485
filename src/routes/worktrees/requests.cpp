/*
 * Provides the record reader behind the JSON body of create_worktree.
 */
#include "routes/worktrees/requests.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::routes::worktrees::CreateWorktreeBody)
