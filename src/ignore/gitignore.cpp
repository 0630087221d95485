/*
 * Turns ignore files into a list of patterns and decides which pattern has the last word on a
 * path. `add_file` works out the file's folder relative to the root and passes the text to
 * `add_lines`, which appends one parsed pattern per usable line. `match` reduces a path to
 * root-relative text, and `match_relative` tests the patterns from the newest to the oldest. Order
 * therefore carries meaning: files of outer folders must be added before those of inner ones, as
 * `build_gitignore_matcher` does.
 */
#include "ignore/gitignore.hpp"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "ignore/wildmatch.hpp"

namespace kestrova::ignore {

namespace fs = std::filesystem;

namespace {

// Trailing spaces are dropped unless escaped with a backslash.
std::string_view trim_trailing_spaces(std::string_view line) {
    std::size_t end = line.size();
    while (end > 0 && line[end - 1] == ' ') {
        // An odd run of backslashes escapes the space, an even run is only escaped backslashes:
        // one before the space keeps it, two let it go.
        std::size_t backslashes = 0;
        for (std::size_t i = end - 1; i > 0 && line[i - 1] == '\\'; --i) ++backslashes;
        if (backslashes % 2 == 1) break;
        --end;
    }
    return line.substr(0, end);
}

bool has_glob_chars(std::string_view glob) { return glob.find_first_of("*?[\\") != std::string_view::npos; }

std::string generic_text(const fs::path& path) {
    std::string text = path.generic_string();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    // The root relative to itself is ".", which must become the empty base that `matches` takes as
    // "no folder".
    if (text == ".") text.clear();
    return text;
}

}  // namespace

// Purely lexical: links and ".." are not resolved. "/a/bc" is not within "/a/b", since "bc" and
// "b" differ as components.
bool is_within(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator of the root
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

Gitignore::Gitignore(fs::path root) : root_(std::move(root)) {}

void Gitignore::add_lines(std::string_view base, std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    while (!text.empty()) {
        auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        line = trim_trailing_spaces(line);

        Pattern pattern;
        pattern.base = std::string(base);
        if (line.starts_with('!')) {
            pattern.negated = true;
            line.remove_prefix(1);
        }
        // The order of these steps matters. The end slash goes before the search, so "build/"
        // stays unanchored; the front slash goes after it, so "/build" is anchored. "!/build/"
        // ends up negated, dir_only and anchored, with the glob "build".
        if (line.ends_with('/')) {
            pattern.dir_only = true;
            line.remove_suffix(1);
        }
        pattern.anchored = line.find('/') != std::string_view::npos;
        if (line.starts_with('/')) line.remove_prefix(1);
        if (line.empty() || !glob_is_well_formed(line)) continue;
        pattern.glob = std::string(line);
        // A backslash counts as a glob character, so "\#x" goes through `wildmatch`, which
        // resolves the escape.
        pattern.literal = !has_glob_chars(line);
        patterns_.push_back(std::move(pattern));
    }
}

bool Gitignore::add_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    std::string base = generic_text(file.parent_path().lexically_relative(root_));
    if (base.starts_with("..")) return false;
    add_lines(base, text);
    return true;
}

bool Gitignore::matches(const Pattern& pattern, std::string_view rel, bool is_dir) const {
    if (pattern.dir_only && !is_dir) return false;
    std::string_view sub = rel;
    if (!pattern.base.empty()) {
        // The '/' check keeps base "src" from claiming "src2/a"; the folder "src" itself is not
        // covered either.
        if (!rel.starts_with(pattern.base) || rel.size() <= pattern.base.size() || rel[pattern.base.size()] != '/') {
            return false;
        }
        sub = rel.substr(pattern.base.size() + 1);
    }
    // Without a slash a pattern sees only the last component: "*.o" tests "x.o" of "a/b/x.o".
    if (!pattern.anchored) {
        auto slash = sub.rfind('/');
        if (slash != std::string_view::npos) sub = sub.substr(slash + 1);
    }
    if (pattern.literal) return sub == pattern.glob;
    return wildmatch(pattern.glob, sub, pattern.anchored);
}

Verdict Gitignore::match_relative(std::string_view rel, bool is_dir) const {
    if (rel.empty()) return Verdict::none;
    for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
        if (matches(*it, rel, is_dir)) return it->negated ? Verdict::whitelist : Verdict::ignore;
    }
    return Verdict::none;
}

Verdict Gitignore::match(const fs::path& path, bool is_dir) const {
    // A relative path is taken as root-relative as it stands; no prefix is stripped.
    if (path.is_relative()) return match_relative(generic_text(path), is_dir);
    if (!is_within(path, root_)) return Verdict::none;
    return match_relative(generic_text(path.lexically_relative(root_)), is_dir);
}

bool Gitignore::ignored_with_parents(std::string_view rel, bool is_dir) const {
    // A whitelist verdict does not end the search: with "build/" and then "!build/keep",
    // "build/keep" is still ignored through "build".
    if (match_relative(rel, is_dir) == Verdict::ignore) return true;
    for (auto slash = rel.rfind('/'); slash != std::string_view::npos && slash > 0; slash = rel.rfind('/', slash - 1)) {
        if (match_relative(rel.substr(0, slash), true) == Verdict::ignore) return true;
    }
    return false;
}

Gitignore build_gitignore_matcher(const fs::path& root, const fs::path& dir) {
    fs::path clean_root = root;
    if (auto text = root.native(); text.starts_with("./") && text.size() > 2) clean_root = text.substr(2);
    Gitignore matcher(clean_root);
    std::error_code ec;
    auto add_if_present = [&](const fs::path& folder) {
        fs::path file = folder / ".gitignore";
        if (fs::is_regular_file(file, ec)) matcher.add_file(file);
    };
    add_if_present(clean_root);
    // `dir` is compared with `root` as passed in, then rebuilt on the cleaned root: "./r" and
    // "./r/a/b" read the files of "r", "r/a" and "r/a/b". A `dir` outside the root adds nothing.
    if (dir != root && is_within(dir, root)) {
        fs::path running = clean_root;
        for (const auto& part : dir.lexically_relative(root)) {
            if (part.empty() || part == ".") continue;
            running /= part;
            add_if_present(running);
        }
    }
    return matcher;
}

}  // namespace kestrova::ignore
