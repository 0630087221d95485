#include "routes/settings/answers.hpp"

#include <vector>

#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(kestrova::routes::settings::StoredSound)
// The names of the stored notification sounds.
KESTROVA_RECORD_WRITER(std::vector<std::string>)
