#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// A matcher for ignore files (".gitignore") rooted at one folder. Patterns keep
// the folder of the file they came from, so a pattern in "src/.gitignore"
// applies below "src" only, as git reads it. When several patterns match a
// path, the one added last decides.
namespace kestrova::ignore {

enum class Verdict { none, ignore, whitelist };

class Gitignore {
public:
    explicit Gitignore(std::filesystem::path root);

    // Adds the lines of one ignore file; `base` is the file's folder relative
    // to the root, '/'-separated, empty for the root itself.
    void add_lines(std::string_view base, std::string_view text);
    // Adds an ignore file inside the root; false when it cannot be read.
    bool add_file(const std::filesystem::path& file);

    // The verdict for a root-relative path with '/' separators.
    Verdict match_relative(std::string_view rel, bool is_dir) const;
    // The verdict for a path under the root, absolute or relative to it;
    // paths outside the root are not matched.
    Verdict match(const std::filesystem::path& path, bool is_dir) const;
    // Ignored itself, or through one of its folders (nearest first).
    bool ignored_with_parents(std::string_view rel, bool is_dir) const;

    const std::filesystem::path& root() const { return root_; }
    bool empty() const { return patterns_.empty(); }

private:
    struct Pattern {
        std::string base;
        std::string glob;
        bool negated = false;
        bool dir_only = false;
        bool anchored = false;  // held a '/' before its end: matched from `base`
        bool literal = false;   // no glob characters: compared directly
    };

    bool matches(const Pattern& pattern, std::string_view rel, bool is_dir) const;

    std::filesystem::path root_;
    std::vector<Pattern> patterns_;
};

// The matcher of `root`'s ".gitignore" and of every ".gitignore" in the folders
// from `root` down to `dir` (root first). Missing or unreadable files and
// malformed patterns are passed over.
Gitignore build_gitignore_matcher(const std::filesystem::path& root, const std::filesystem::path& dir);

// `path` lies in or at `root`, compared by whole components.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace kestrova::ignore
