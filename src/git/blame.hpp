#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "git/error.hpp"
#include "record/schema.hpp"

// Reader of `git blame --porcelain` output: one entry per group of lines.
namespace kestrova::git {

struct BlameEntry {
    std::uint32_t start_line = 0;
    std::uint32_t end_line = 0;
    std::string sha;
    std::string author;
    std::string author_email;
    std::int64_t author_time = 0;
    std::string summary;

    bool operator==(const BlameEntry&) const = default;
};

// Groups of uncommitted lines (the all-zero id) give no entry. Fails with
// "Invalid line number" or "Invalid line count" on a header whose numbers do
// not read.
std::expected<std::vector<BlameEntry>, GitError> parse_blame_porcelain(std::string_view text);

// Whether git's failure means the path or revision is unknown to it.
bool is_untracked_blame_error(std::string_view display_text);

}  // namespace kestrova::git

namespace kestrova::record {

template <>
struct Schema<git::BlameEntry> {
    using E = git::BlameEntry;
    static constexpr std::string_view type_name = "BlameEntry";
    static constexpr auto fields = record::fields(field("startLine", &E::start_line), field("endLine", &E::end_line),
                                                  field("sha", &E::sha), field("author", &E::author),
                                                  field("authorEmail", &E::author_email),
                                                  field("authorTime", &E::author_time), field("summary", &E::summary));
};

}  // namespace kestrova::record
