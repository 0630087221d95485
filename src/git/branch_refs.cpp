/*
 * Parses git's branch listing into refs, turns those into entries, and later fills in how far an
 * entry is ahead of and behind its upstream. Lines that do not have the expected shape are skipped
 * without an error. The counts come from a separate git command, so entries of tracked branches
 * hold zeros until apply_ahead_behind has run on them.
 */
#include "git/branch_refs.hpp"

#include <algorithm>
#include <charconv>

#include "git/text.hpp"
#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(kestrova::git::BranchEntry)
KESTROVA_RECORD_WRITER(std::vector<kestrova::git::BranchEntry>)

namespace kestrova::git {

namespace {

// An empty field becomes "no value", so code further on can test for presence alone.
std::optional<std::string> non_empty(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

// Local for refs/heads/..., remote for refs/remotes/<remote>/<branch>...;
// nothing for every other ref.
std::optional<bool> is_remote_ref(std::string_view refname) {
    // Both prefixes are longer than ten characters, so nothing this short can match.
    if (refname.size() <= 10) return std::nullopt;
    if (refname.starts_with("refs/heads/")) return false;
    // The third slash proves that a branch follows the remote: "refs/remotes/origin/main" has
    // three, while "refs/remotes/origin" has two and is passed over.
    if (refname.size() > 12 && refname.starts_with("refs/remotes/") && std::ranges::count(refname, '/') >= 3)
        return true;
    return std::nullopt;
}

// The whole token must be a number that fits 32 bits; a single leading "+" is allowed, and an
// empty token gives nothing.
std::optional<std::uint32_t> parse_count(std::string_view token) {
    if (token.starts_with('+')) token.remove_prefix(1);
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec != std::errc{} || end != token.data() + token.size() || token.empty()) return std::nullopt;
    return value;
}

}  // namespace

void apply_ahead_behind(BranchEntry& entry, std::string_view output) {
    const std::string_view text = trim(output);
    const auto tab = text.find('\t');
    // Exactly one tab is required, otherwise the entry stays as it was. Past this point each side
    // is read by itself, so one unreadable count empties only its own field.
    if (tab == std::string_view::npos || text.find('\t', tab + 1) != std::string_view::npos) return;
    entry.ahead = parse_count(text.substr(0, tab));
    entry.behind = parse_count(text.substr(tab + 1));
}

std::vector<BranchRef> parse_branch_refs(std::string_view text) {
    std::vector<BranchRef> refs;
    for (std::string_view raw : split_lines(text)) {
        const std::string_view line = trim(raw);
        if (line.empty()) continue;
        auto fields = split_fields(line, '|', 5);
        // Trimming can remove the blank mark of a branch that is not current, but not the "|"
        // behind it, so the number of fields holds.
        if (fields.size() < 5) continue;
        const std::string_view refname = fields[1];
        std::string_view name = fields[2];
        const auto remote = is_remote_ref(refname);
        // "refs/remotes/origin/HEAD" only points to the remote's default branch, which is listed
        // under its own name.
        if (!remote || refname.ends_with("/HEAD") || name == "HEAD") continue;
        // Git writes "remotes/origin/x" when a local branch is also called "origin/x".
        if (name.starts_with("remotes/")) name.remove_prefix(8);
        refs.push_back({std::string(refname), std::string(name), non_empty(fields[3]), 0, 0, non_empty(fields[4]),
                        fields[0] == "*", *remote});
    }
    return refs;
}

std::vector<BranchEntry> branch_entries_from_refs(const std::vector<BranchRef>& refs) {
    std::vector<BranchEntry> entries;
    entries.reserve(refs.size());
    for (const auto& ref : refs) {
        BranchEntry entry{ref.name, ref.is_remote, ref.is_current, ref.last_commit_date, ref.upstream};
        // Without an upstream there is nothing to compare with, so both counts keep their defaults
        // instead of taking the parser's zeros.
        if (ref.upstream) {
            entry.ahead = ref.ahead;
            entry.behind = ref.behind;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

nlohmann::ordered_json to_json(const BranchEntry& entry) { return record::to_value(entry); }

}  // namespace kestrova::git
