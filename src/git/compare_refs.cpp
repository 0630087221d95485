/*
 * Builds the git arguments for comparing two refs and reads the log text back into commit entries.
 * The builders run nothing themselves, and parse_compare_log expects text printed with
 * compare_log_format.
 */
#include "git/compare_refs.hpp"

#include "git/text.hpp"

namespace kestrova::git {

namespace {

std::string three_dot(std::string_view from, std::string_view to) {
    return std::string(from) + "..." + std::string(to);
}

}  // namespace

std::vector<CommitEntry> parse_compare_log(std::string_view text) {
    std::vector<CommitEntry> entries;
    for (std::string_view line : split_lines(text)) {
        const auto f = split_fields(line, '\x1f', 6);
        if (f.size() < 5) continue;
        CommitEntry entry{std::string(f[0]), std::string(f[1]), std::string(f[2]),
                          std::string(f[3]), std::string(f[4]), {}};
        if (f.size() > 5 && !f[5].empty()) {
            std::string_view refs = f[5];
            // "HEAD -> main, tag: 1.0" is cut at offset 12 into "HEAD -> main"; then 14 characters
            // are dropped and "tag: 1.0" is left. Without a further comma substr takes the whole
            // rest, so the last name is added before the loop ends.
            for (;;) {
                const auto comma = refs.find(", ");
                entry.refs.emplace_back(trim(refs.substr(0, comma)));
                if (comma == std::string_view::npos) break;
                refs.remove_prefix(comma + 2);
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

Args compare_log_args(std::string_view from, std::string_view to) {
    // From "feature" and to "main" give "main..feature", the commits on feature that main lacks.
    // The closing "--" keeps git from taking the range for a path.
    return {"log", std::string(to) + ".." + std::string(from), std::string(compare_log_format), "--"};
}

Args compare_diff_args(std::string_view from, std::string_view to) {
    // Given a single ref, git compares it with the working tree directly, and that ref is the old
    // side whichever argument held it.
    if (from == working_tree_ref) return {"diff", std::string(to), "--name-status"};
    if (to == working_tree_ref) return {"diff", std::string(from), "--name-status"};
    return {"diff", "--name-status", three_dot(from, to)};
}

Args compare_file_diff_args(std::string_view from, std::string_view to, std::string_view path) {
    if (from == working_tree_ref) return {"diff", std::string(to), "--", std::string(path)};
    if (to == working_tree_ref) return {"diff", std::string(from), "--", std::string(path)};
    return {"diff", three_dot(from, to), "--", std::string(path)};
}

}  // namespace kestrova::git
