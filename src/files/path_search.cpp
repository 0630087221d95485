/*
 * Lists the files and folders of a whole project, and filters the files by a query whose
 * characters must appear in order, without regard to case. A request resolves the project root,
 * walks it, and then sorts either the plain lists or the matches. Matching runs on lower-cased
 * code points, so positions count characters and not bytes.
 */
#include "files/path_search.hpp"

#include <algorithm>

#include "files/resolve.hpp"
#include "util/ascii_text.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"

namespace kestrova::files {

namespace {

// Code points of valid UTF-8 (the lists hold lossy UTF-8 only).
std::u32string code_points(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto c = utf8::decode(s, i);
        out.push_back(c.code_point);
        i += c.length;
    }
    return out;
}

using util::is_ascii;

// Match positions index the sequence returned here, not the bytes of `s`. ASCII text maps one byte
// to one element and can skip the Unicode lowering.
std::u32string lower_sequence(std::string_view s) {
    if (is_ascii(s)) {
        std::u32string out(s.size(), U'\0');
        for (std::size_t i = 0; i < s.size(); ++i) {
            char c = s[i];
            out[i] = static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        return out;
    }
    return code_points(text::to_lower(s));
}

void sort_bytewise(std::vector<std::string>& v) { std::stable_sort(v.begin(), v.end()); }

}  // namespace

// One greedy pass: "fb" in "foo_bar" gives 0 and 4, while "bf" fails because no "f" follows the
// "b". Taking the earliest occurrence cannot miss a match, as it leaves the longest rest for the
// characters still to find.
std::optional<std::vector<std::uint32_t>> fuzzy_match_positions(std::string_view query, std::string_view target) {
    auto q = lower_sequence(query);
    if (q.empty()) return std::nullopt;
    auto t = lower_sequence(target);
    std::vector<std::uint32_t> positions;
    positions.reserve(q.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < t.size() && k < q.size(); ++i) {
        if (t[i] == q[k]) {
            positions.push_back(static_cast<std::uint32_t>(i));
            ++k;
        }
    }
    if (k < q.size()) return std::nullopt;
    return positions;
}

std::optional<PathMatch> match_path(std::string_view path, bool slash_mode, std::string_view query) {
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!slash_mode) {
        auto positions = fuzzy_match_positions(query, name);
        if (!positions) return std::nullopt;
        return PathMatch{std::string(path), std::string(name), std::move(*positions)};
    }
    auto positions = fuzzy_match_positions(query, path);
    if (!positions) return std::nullopt;
    // Lower-cased before counting, so that it is in the same units as the positions. For
    // "src/ab.cpp" and query "s/a" the positions are 0, 3 and 4, the name starts at 4, and the one
    // index kept is 0.
    auto name_start = static_cast<std::uint32_t>(lower_sequence(path.substr(0, path.size() - name.size())).size());
    std::vector<std::uint32_t> in_name;
    for (auto p : *positions)
        if (p >= name_start) in_name.push_back(p - name_start);
    // The list may be empty: "src/" matches "src/ab.cpp" wholly in the folder part, and the path
    // still counts as found.
    return PathMatch{std::string(path), std::string(name), std::move(in_name)};
}

std::vector<PathMatch> collect_path_matches(const std::vector<std::string>& paths, bool slash_mode,
                                            std::string_view query) {
    std::vector<PathMatch> matches;
    matches.reserve(4);
    for (const auto& path : paths)
        if (auto m = match_path(path, slash_mode, query)) matches.push_back(std::move(*m));
    return matches;
}

std::expected<std::vector<std::string>, FileError> list_all_files_blocking(std::string_view project) {
    auto root = canonical_root(project);
    if (!root) return std::unexpected(root.error());
    // With the root as both start and base, the paths come out relative to the project.
    auto files = collect_all_files(*root, *root);
    sort_bytewise(files);
    return files;
}

std::expected<AllPaths, FileError> list_all_paths_blocking(std::string_view project,
                                                           const std::optional<std::string>& query) {
    auto root = canonical_root(project);
    if (!root) return std::unexpected(root.error());
    AllPaths result;
    // An empty query gives neither lists nor matches and saves the walk, though a bad project path
    // is still reported first.
    if (query && query->empty()) return result;
    auto lists = walk_project_paths(*root, true);
    if (!query) {
        sort_bytewise(lists.files);
        sort_bytewise(lists.dirs);
        result.lists = std::move(lists);
        return result;
    }
    bool slash_mode = query->find('/') != std::string::npos;
    result.matches = collect_path_matches(lists.files, slash_mode, *query);
    // The second walk drops the git rules but not the .ignore files, so what those exclude stays
    // out.
    if (slash_mode && result.matches.empty())
        result.matches = collect_path_matches(walk_project_paths(*root, false).files, true, *query);
    std::stable_sort(result.matches.begin(), result.matches.end(),
                     [](const PathMatch& a, const PathMatch& b) { return a.path < b.path; });
    return result;
}

}  // namespace kestrova::files
