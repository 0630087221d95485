/*
 * Turns porcelain blame text into entries of line ranges with their commit's data. One forward
 * pass reads a group header, then moves a shared cursor past that line's content, so every branch
 * of the loop must leave the cursor just behind a tab line. Commit data is remembered by id,
 * because git writes it in full only where a commit first appears. A bad line number or count ends
 * the pass with an error, and the entries gathered so far are dropped.
 */
#include "git/blame.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <unordered_map>

#include "git/text.hpp"
#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(std::vector<kestrova::git::BlameEntry>)

namespace kestrova::git {

namespace {

struct CommitInfo {
    std::string author;
    std::string author_email;
    std::int64_t author_time = 0;
    std::string summary;
};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Forty digits is the length of a SHA-1 id; longer ones pass too, so the 64 digits of a SHA-256
// repository are accepted.
bool is_commit_id(std::string_view field) {
    return field.size() >= 40 && std::all_of(field.begin(), field.end(), is_hex);
}

// Digits with one optional leading "+", fitting 32 bits.
std::optional<std::uint32_t> read_u32(std::string_view text) {
    // from_chars takes no "+" itself, so one is removed here: "+7" reads as 7, while "++7" and
    // "-7" are refused.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Unlike read_u32 this hides a failure: text that is not wholly a number gives 0, so a bad time
// does not cost the entry.
std::int64_t read_i64(std::string_view text) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return 0;
    return value;
}

std::string strip_angles(std::string_view text) {
    while (!text.empty() && (text.front() == '<' || text.front() == '>')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '<' || text.back() == '>')) text.remove_suffix(1);
    return std::string(text);
}

// Holds views of the text it was given, which must outlive the cursor.
class LineCursor {
public:
    explicit LineCursor(std::string_view text) : lines_(split_lines(text)) {}
    std::optional<std::string_view> next() {
        if (at_ >= lines_.size()) return std::nullopt;
        return lines_[at_++];
    }
    // Past the next content line (the one that begins with a tab).
    void skip_to_content_line() {
        while (auto line = next()) {
            if (line->starts_with('\t')) return;
        }
    }

private:
    std::vector<std::string_view> lines_;
    std::size_t at_ = 0;
};

CommitInfo read_commit_headers(LineCursor& cursor) {
    CommitInfo info;
    while (auto line = cursor.next()) {
        // The content line is consumed as well, which leaves the cursor where skip_to_content_line
        // would.
        if (line->starts_with('\t')) break;
        // The blank at the end of the key keeps "author-mail " and "author-time " from matching
        // here; the offset 7 is the key's length.
        if (line->starts_with("author ")) {
            info.author = line->substr(7);
        } else if (line->starts_with("author-mail ")) {
            info.author_email = strip_angles(line->substr(12));
        } else if (line->starts_with("author-time ")) {
            info.author_time = read_i64(line->substr(12));
        } else if (line->starts_with("summary ")) {
            info.summary = line->substr(8);
        }
    }
    return info;
}

}  // namespace

std::expected<std::vector<BlameEntry>, GitError> parse_blame_porcelain(std::string_view text) {
    std::vector<BlameEntry> entries;
    std::unordered_map<std::string, CommitInfo> commits;
    LineCursor cursor(text);
    while (auto line = cursor.next()) {
        const auto fields = split_fields(*line, ' ', 4);
        if (fields.size() < 3 || !is_commit_id(fields[0])) continue;
        // An id of zeros only marks uncommitted lines. Its headers are passed over unread and
        // never enter `commits`.
        if (fields[0].find_first_not_of('0') == std::string_view::npos) {
            cursor.skip_to_content_line();
            continue;
        }
        const auto start = read_u32(fields[2]);
        if (!start) return std::unexpected(GitError::of(GitError::Kind::invalid_blame_line_number));
        // Git puts the count only on the first line of a group. The group's later lines have three
        // fields and are already covered by the range made from the first.
        if (fields.size() == 3) {
            cursor.skip_to_content_line();
            continue;
        }
        const auto count = read_u32(fields[3]);
        if (!count) return std::unexpected(GitError::of(GitError::Kind::invalid_blame_line_count));
        const std::string sha(fields[0]);
        auto known = commits.find(sha);
        // A repeated commit takes its data from the map; reading the headers again would give
        // mostly empty fields.
        if (known != commits.end()) {
            cursor.skip_to_content_line();
        } else {
            known = commits.emplace(sha, read_commit_headers(cursor)).first;
        }
        const CommitInfo& info = known->second;
        entries.push_back(BlameEntry{*start, *start + *count - 1u, sha, info.author, info.author_email,
                                     info.author_time, info.summary});
    }
    return entries;
}

bool is_untracked_blame_error(std::string_view text) {
    for (std::string_view marker : {"no such path", "no such ref", "bad revision"}) {
        if (text.find(marker) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace kestrova::git
