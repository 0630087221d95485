/*
 * Turns the file change and the whole status into ordered JSON through the record engine, driven
 * by the header's Schema field lists.
 */
#include "git/status_record.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(kestrova::git::status::GitFileChange)
KESTROVA_RECORD_WRITER(kestrova::git::status::GitStatus)

namespace kestrova::git::status {

nlohmann::ordered_json to_json(const GitFileChange& change) { return record::to_value(change); }
nlohmann::ordered_json to_json(const GitStatus& status) { return record::to_value(status); }

}  // namespace kestrova::git::status
