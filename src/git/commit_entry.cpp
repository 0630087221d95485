/*
 * Turns a commit record into a JSON document through the record engine, and sets up the record
 * writers for one commit and for a list.
 */
#include "git/commit_entry.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(kestrova::git::CommitEntry)
KESTROVA_RECORD_WRITER(std::vector<kestrova::git::CommitEntry>)

namespace kestrova::git {

nlohmann::ordered_json to_json(const CommitEntry& entry) { return record::to_value(entry); }

}  // namespace kestrova::git
