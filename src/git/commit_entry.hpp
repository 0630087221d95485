#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrova::git {

// One commit as the web client shows it.
struct CommitEntry {
    std::string hash;
    std::string short_hash;
    std::string message;  // the subject line
    std::string author;
    std::string date;               // author date, strict ISO 8601
    std::vector<std::string> refs;  // the decorations, as git prints them ("HEAD -> main", "tag: 1.0")

    bool operator==(const CommitEntry&) const = default;
};

// {"hash","shortHash","message","author","date","refs"}, every key always present.
nlohmann::ordered_json to_json(const CommitEntry& entry);

}  // namespace kestrova::git
