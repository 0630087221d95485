/*
 * Turns captured git output into commit entries, statistics, changed files, author names and
 * counts. The functions share no state: each takes text as a view and returns values that own
 * their strings, so the output buffer may go away afterwards. Numbers pass through parse_u64,
 * whose absent result its callers turn into zero.
 */
#include "git/history_text.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "git/text.hpp"
#include "util/utf8.hpp"

namespace kestrova::git {

namespace {

// "HEAD -> main, origin/main" becomes "HEAD -> main" and "origin/main"; the arrow stays in the
// name. The early return makes a commit without refs give an empty list instead of one empty name.
std::vector<std::string> split_refs(std::string_view text) {
    std::vector<std::string> refs;
    if (text.empty()) return refs;
    constexpr std::string_view separator = ", ";
    for (std::size_t start = 0;;) {
        const auto end = text.find(separator, start);
        if (end == std::string_view::npos) {
            refs.emplace_back(text.substr(start));
            return refs;
        }
        refs.emplace_back(text.substr(start, end - start));
        start = end + separator.size();
    }
}

// std::from_chars accepts no plus sign, so one is taken off by hand. The digit test then refuses
// "++5", "-5" and "5 files". A number above the 64-bit range, such as 18446744073709551616, is
// reported by from_chars as an error and gives no value.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::vector<CommitEntry> parse_commit_entries(std::string_view output) {
    const auto lines = split_lines(output);
    std::vector<CommitEntry> entries;
    std::size_t next = 0;
    // Past the last line this yields an empty view, so a commit cut short gets empty fields and no
    // line is read out of range.
    auto take = [&]() -> std::string_view { return next < lines.size() ? lines[next++] : std::string_view{}; };
    // Parsing ends at an empty line where a hash is due; whatever follows it is ignored.
    while (next < lines.size() && !lines[next].empty()) {
        CommitEntry entry;
        // A field is known only by its position, so these takes must follow the order of the
        // placeholders in commit_log_format. That also lets a commit whose subject is "---" pass,
        // as the separator is looked for only after the refs.
        entry.hash = take();
        entry.short_hash = take();
        entry.message = take();
        entry.author = take();
        entry.date = take();
        entry.refs = split_refs(take());
        // The separator is skipped when present but not demanded, so a missing one leaves the next
        // hash in place.
        if (next < lines.size() && lines[next] == "---") ++next;
        entries.push_back(std::move(entry));
    }
    return entries;
}

CommitStats parse_shortstat(std::string_view output) {
    CommitStats stats;
    output = trim(output);
    if (output.empty()) return stats;
    std::size_t start = 0;
    // The last piece ends at the text's size and moves `start` one past it, which ends the loop. A
    // trailing comma only adds an empty piece that matches no keyword.
    while (start <= output.size()) {
        auto end = output.find(',', start);
        if (end == std::string_view::npos) end = output.size();
        const auto piece = trim(output.substr(start, end - start));
        start = end + 1;
        const auto words = split_whitespace(piece);
        const std::uint64_t value = words.empty() ? 0 : parse_u64(words.front()).value_or(0);
        // The singular words match both "1 insertion(+)" and "10 insertions(+)". git leaves out a
        // part that is zero, so "1 file changed, 2 deletions(-)" sets files_changed to 1 and
        // deletions to 2, and additions keeps its 0.
        if (piece.find("file") != std::string_view::npos)
            stats.files_changed = value;
        else if (piece.find("insertion") != std::string_view::npos)
            stats.additions = value;
        else if (piece.find("deletion") != std::string_view::npos)
            stats.deletions = value;
    }
    return stats;
}

std::optional<CommitFile> parse_commit_file_line(std::string_view line) {
    if (trim(line).empty()) return std::nullopt;
    const auto columns = split_fields(line, '\t', std::numeric_limits<std::size_t>::max());
    if (columns.size() < 2) return std::nullopt;
    const auto status = trim(columns[0]);
    // The line is split untrimmed, so a leading tab gives an empty first column, which is read as
    // a modification.
    if (status.empty()) return CommitFile{std::string(columns[1]), "M", std::nullopt};
    // "R100", "old.txt" and "new.txt" give the path "new.txt", the status "R" and the old path
    // "old.txt".
    if (status.starts_with('R') && columns.size() >= 3)
        return CommitFile{std::string(columns[2]), "R", std::string(columns[1])};
    // Cuts the status to its first whole UTF-8 character, so a multi-byte one is not split; "R100"
    // with a single path lands here as "R" without an old path.
    return CommitFile{std::string(columns[1]), std::string(status.substr(0, utf8::sequence_length(status, 0))),
                      std::nullopt};
}

std::vector<CommitFile> parse_commit_files(std::string_view output) {
    std::vector<CommitFile> files;
    for (auto line : split_lines(output))
        if (auto file = parse_commit_file_line(line)) files.push_back(std::move(*file));
    return files;
}

std::vector<std::string> author_names(std::string_view output) {
    std::vector<std::string> names;
    for (auto line : split_lines(output)) {
        const auto name = trim(line);
        if (!name.empty()) names.emplace_back(name);
    }
    // std::unique drops only neighbouring duplicates, so the sort has to come first.
    std::stable_sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::uint64_t parse_count(std::string_view output) { return parse_u64(trim(output)).value_or(0); }

bool is_hex_text(std::string_view text) {
    // The empty test is needed because std::all_of is true for an empty range.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

}  // namespace kestrova::git
