/*
 * Finds the folders of a project that may hold task files. Patterns read from the npm, pnpm and
 * Cargo workspace manifests are expanded against the disk by glob_folders, placed behind the
 * submodule paths and filtered by detect_workspace_roots. A manifest that cannot be read adds no
 * patterns and leaves the other sources in force. Glob matching ignores ASCII case, and
 * classes_closed must accept a component before component_matches sees it.
 */
#include "tasks/workspace_roots.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "files/regular_file.hpp"
#include "record/document.hpp"
#include "util/ascii_text.hpp"
#include "util/text_lines.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"
#include "yaml/yaml.hpp"

namespace kestrova::tasks {

namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Submodule paths of .gitmodules whose folder exists.
std::vector<std::string> submodule_paths(const fs::path& root) {
    auto text = files::read_regular_text(root / ".gitmodules");
    if (!text) return {};
    std::vector<std::string> out;
    std::optional<std::string> name, path;
    // Runs at each new section header and once after the last line, since a section's path is
    // known only when the section ends.
    auto close = [&] {
        if (name && path && is_folder(root / *path)) out.push_back(*path);
        name.reset();
        path.reset();
    };
    for (auto raw : util::text_lines(*text)) {
        std::string_view line = text::trim_white_space(raw);
        if (line.starts_with("[submodule \"")) {
            close();
            // The prefix is 12 characters and the ending 2: [submodule "lib"] has 17, so the name
            // is the 3 characters from position 12. The length test rejects the 13-character line
            // whose single quote serves both ends, where size() - 14 would wrap around.
            if (line.size() >= 14 && line.ends_with("\"]")) name = std::string(line.substr(12, line.size() - 14));
        } else if (line.starts_with("path = ")) {
            path = std::string(line.substr(7));
        }
    }
    close();
    return out;
}

std::vector<std::string> string_items(const nlohmann::ordered_json& array) {
    std::vector<std::string> out;
    if (!array.is_array()) return out;
    for (const auto& item : array)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

std::vector<std::string> package_json_patterns(const fs::path& root) {
    auto text = files::read_regular_text(root / "package.json");
    if (!text) return {};
    auto doc = record::parse_document(*text);
    if (!doc || !doc->is_object() || !doc->contains("workspaces")) return {};
    const auto& ws = (*doc)["workspaces"];
    // Two shapes are accepted: "workspaces": ["a"] and "workspaces": {"packages": ["a"]}.
    if (ws.is_array()) return string_items(ws);
    if (ws.is_object() && ws.contains("packages")) return string_items(ws["packages"]);
    return {};
}

std::vector<std::string> pnpm_patterns(const fs::path& root) {
    auto text = files::read_regular_text(root / "pnpm-workspace.yaml");
    if (!text) return {};
    auto doc = yaml::parse_document(*text);
    if (!doc || doc->kind != yaml::Node::Kind::mapping) return {};
    std::vector<std::string> out;
    for (const auto& [key, value] : doc->entries) {
        if (!key.is_scalar() || key.value != "packages" || value.kind != yaml::Node::Kind::sequence) continue;
        for (const auto& item : value.items)
            if (item.is_scalar() && !item.is_null()) out.push_back(item.value);
        break;
    }
    return out;
}

std::vector<std::string> cargo_patterns(const fs::path& root) {
    auto text = files::read_regular_text(root / "Cargo.toml");
    if (!text) return {};
    std::vector<std::string> out;
    bool in_workspace = false, in_array = false;
    // Takes the items up to "]"; without one the array stays open and the main loop passes the
    // next line here. With members = ["a", on one line and "b"] on the next, the first call adds a
    // and sets in_array, the second adds b and clears it.
    auto take_items = [&](std::string_view rest) {
        auto close = rest.find(']');
        auto items = split_toml_array_items(rest.substr(0, close));
        out.insert(out.end(), items.begin(), items.end());
        in_array = close == std::string_view::npos;
    };
    for (auto raw : util::text_lines(*text)) {
        std::string_view line = raw.substr(0, raw.find('#'));
        line = text::trim_white_space(line);
        if (line.empty()) continue;
        if (line.starts_with('[')) {
            // The exact match makes a header such as "[workspace.dependencies]" end the section.
            // Any header also closes an array left open.
            in_workspace = line == "[workspace]";
            in_array = false;
        } else if (!in_workspace) {
            continue;
        } else if (in_array) {
            take_items(line);
        } else if (line.starts_with("members") && line.find('=') != std::string_view::npos) {
            std::string_view value = text::trim_white_space(line.substr(line.find('=') + 1));
            if (value.starts_with('[')) take_items(value.substr(1));
        }
    }
    return out;
}

bool has_wildcard(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

// Every "[" opens a class closed by a later "]" (a "]" right after "[" or
// "[!" belongs to the class).
bool classes_closed(std::string_view pat) {
    for (std::size_t i = 0; i < pat.size(); ++i) {
        if (pat[i] != '[') continue;
        std::size_t j = i + 1;
        if (j < pat.size() && pat[j] == '!') ++j;
        // Searching from one past the first member makes "[]a]" close at its last character, while
        // "[]" counts as unclosed.
        j = pat.find(']', j + 1);
        if (j == std::string_view::npos) return false;
        i = j;
    }
    return true;
}

// Whether the class at pat[p] ("[" ... "]") holds `c`; `end` is set past it.
bool class_holds(std::string_view pat, std::size_t p, char c, std::size_t& end) {
    std::size_t i = p + 1;
    bool negate = i < pat.size() && pat[i] == '!';
    if (negate) ++i;
    const std::size_t first = i;
    bool hit = false;
    // Relies on classes_closed, as only a "]" stops this loop. The i == first test lets a leading
    // "]" be a member.
    for (; pat[i] != ']' || i == first; ++i) {
        char lo = pat[i], hi = pat[i];
        // A "-" right before the closing "]" is literal, so "[a-]" holds "a" and "-", while
        // "[a-c]" is a range that also holds "B" through the lowered comparison below.
        if (i + 2 < pat.size() && pat[i + 1] == '-' && pat[i + 2] != ']') {
            hi = pat[i + 2];
            i += 2;
        }
        if ((lo <= c && c <= hi) ||
            (util::ascii_lower(lo) <= util::ascii_lower(c) && util::ascii_lower(c) <= util::ascii_lower(hi)))
            hit = true;
    }
    end = i + 1;
    return hit != negate;
}

// One name against a component whose classes are closed.
bool component_matches(std::string_view pat, std::string_view name) {
    // Only the latest "*" is remembered; on a mismatch it takes one more character and matching
    // resumes behind it. For "a*c" on "abcc" the star takes nothing, then "b", which leaves a "c"
    // over, then "bc", and the last "c" fits.
    std::size_t p = 0, n = 0, star_p = std::string_view::npos, star_n = 0;
    while (n < name.size()) {
        if (p < pat.size() && pat[p] == '*') {
            star_p = p++;
            star_n = n;
            continue;
        }
        std::size_t next = p + 1;
        bool ok = false;
        if (p < pat.size() && pat[p] == '[')
            ok = class_holds(pat, p, name[n], next);
        else if (p < pat.size())
            ok = pat[p] == '?' || util::ascii_lower(pat[p]) == util::ascii_lower(name[n]);
        if (ok) {
            p = next;
            ++n;
        } else if (star_p != std::string_view::npos) {
            p = star_p + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
}

// Every folder below `dir` (links to folders not entered), relative to it.
void add_descendants(const fs::path& root, const fs::path& rel, std::vector<fs::path>& out) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root / rel, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        // is_directory follows links, so the symlink test is what keeps linked folders out of the
        // list. The separate type_ec keeps a failed check on one entry from ending the walk.
        std::error_code type_ec;
        if (it->is_directory(type_ec) && !it->is_symlink(type_ec))
            out.push_back(rel / it->path().lexically_relative(root / rel));
    }
}

bool path_order(const fs::path& a, const fs::path& b) {
    // Compares whole components, so "a/b" sorts before "a-b", which a plain string comparison
    // would reverse.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
}

}  // namespace

// Drops the root, "." and "..", so "./a//b/" gives "a/b". A ".." is removed, not resolved:
// "a/../b" also gives "a/b".
fs::path normalize_relative_path(const fs::path& path) {
    fs::path out;
    for (const auto& part : path.relative_path()) {
        if (part.empty() || part == "." || part == "..") continue;
        out /= part;
    }
    return out;
}

std::vector<std::string> split_toml_array_items(std::string_view text) {
    std::vector<std::string> out;
    while (true) {
        auto comma = text.find(',');
        std::string_view item = text::trim_white_space(text.substr(0, comma));
        while (item.starts_with('"')) item.remove_prefix(1);
        while (item.ends_with('"')) item.remove_suffix(1);
        while (item.starts_with('\'')) item.remove_prefix(1);
        while (item.ends_with('\'')) item.remove_suffix(1);
        // Empty items are dropped, so the comma after the last item of an array adds nothing.
        if (!item.empty()) out.emplace_back(item);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

std::vector<fs::path> glob_folders(const fs::path& root, std::string_view pattern) {
    std::string slashed(pattern);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    std::vector<fs::path> current{fs::path()};
    std::string_view rest = slashed;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view comp = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (comp.empty()) continue;
        std::vector<fs::path> next;
        if (comp == "**") {
            for (const auto& rel : current) {
                // "**" may stand for no folder at all, so the path itself is kept beside its
                // descendants.
                next.push_back(rel);
                add_descendants(root, rel, next);
            }
        } else if (comp.find("**") != std::string_view::npos || !classes_closed(comp)) {
            // One component such as "a**" or "[ab" voids the whole pattern.
            return {};
        } else if (!has_wildcard(comp)) {
            for (const auto& rel : current) next.push_back(rel / comp);
        } else {
            for (const auto& rel : current) {
                std::error_code ec;
                for (fs::directory_iterator it(root / rel, ec), end; !ec && it != end; it.increment(ec)) {
                    std::string name = it->path().filename().string();
                    if (component_matches(comp, name)) next.push_back(rel / name);
                }
            }
        }
        current = std::move(next);
    }
    std::vector<fs::path> out;
    for (const auto& rel : current)
        if (is_folder(root / rel)) out.push_back(normalize_relative_path(rel));
    // Directory iterators promise no order, so sorting makes the result repeatable.
    std::sort(out.begin(), out.end(), path_order);
    return out;
}

std::vector<fs::path> detect_workspace_roots(const fs::path& root) {
    std::vector<fs::path> result{fs::path()};
    // The project folder is already in result, so an entry such as ".", which normalizes to the
    // empty path, is not added again.
    std::set<std::string> seen{""};

    std::vector<std::string> patterns = package_json_patterns(root);
    for (auto more : {pnpm_patterns(root), cargo_patterns(root)})
        patterns.insert(patterns.end(), more.begin(), more.end());

    std::vector<std::string> candidates;
    std::set<std::string> candidate_keys;
    auto add_candidate = [&](std::string text) {
        if (candidate_keys.insert(normalize_relative_path(text).string()).second) candidates.push_back(std::move(text));
    };
    for (const auto& raw : patterns) {
        std::string pattern(text::trim_white_space(raw));
        // A "!" pattern is skipped; it does not take away folders that other patterns matched.
        if (pattern.empty() || pattern.starts_with('!')) continue;
        if (pattern.find_first_of("*?[{") == std::string::npos) {
            if (is_folder(root / pattern)) add_candidate(pattern);
            continue;
        }
        for (const auto& match : glob_folders(root, pattern)) add_candidate(match.string());
    }

    std::vector<std::string> entries = submodule_paths(root);
    // Submodules go first, so a folder also matched by a pattern keeps its submodule position and
    // spelling.
    entries.insert(entries.end(), candidates.begin(), candidates.end());
    for (const auto& entry : entries) {
        std::string slashed = entry;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        fs::path p(slashed);
        if (p.is_absolute() || p.has_root_path()) continue;
        // Tested before normalizing, which would turn "../x" into "x" and hide that it leaves the
        // project.
        if (std::any_of(p.begin(), p.end(), [](const fs::path& c) { return c == ".."; })) continue;
        if (seen.insert(normalize_relative_path(p).string()).second) result.push_back(entry);
    }
    return result;
}

}  // namespace kestrova::tasks
