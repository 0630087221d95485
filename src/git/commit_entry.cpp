#include "git/commit_entry.hpp"

#include <nlohmann/json.hpp>

namespace kestrova::git {

nlohmann::ordered_json to_json(const CommitEntry& entry) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["hash"] = entry.hash;
    object["shortHash"] = entry.short_hash;
    object["message"] = entry.message;
    object["author"] = entry.author;
    object["date"] = entry.date;
    object["refs"] = entry.refs;
    return object;
}

}  // namespace kestrova::git
