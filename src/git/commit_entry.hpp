#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "record/schema.hpp"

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

// The record as a document, for the watch events that are built as documents.
nlohmann::ordered_json to_json(const CommitEntry& entry);

}  // namespace kestrova::git

namespace kestrova::record {

template <>
struct Schema<git::CommitEntry> {
    using E = git::CommitEntry;
    static constexpr std::string_view type_name = "CommitEntry";
    static constexpr auto fields = record::fields(field("hash", &E::hash), field("shortHash", &E::short_hash),
                                                  field("message", &E::message), field("author", &E::author),
                                                  field("date", &E::date), field("refs", &E::refs));
};

}  // namespace kestrova::record
