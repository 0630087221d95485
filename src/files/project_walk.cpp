/*
 * Walks a project folder in two ways. The first applies ignore rules and does not follow links:
 * rules from above the root and from git's exclude files are loaded at the start, those of a
 * walked folder are pushed on entering it and popped on leaving, and kept entries go to a visitor.
 * The second collects files without ignore rules and follows links, using the set of folders
 * currently open to stop at cycles.
 */
#include "files/project_walk.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>

#include "files/regular_file.hpp"
#include "ignore/gitignore.hpp"
#include "platform/dir_handle.hpp"
#include "util/ascii_text.hpp"
#include "util/utf8.hpp"

namespace kestrova::files {

namespace fs = std::filesystem;

namespace {

// A FIFO in the place of an ignore file must not hold the walk up.
std::optional<std::string> read_text(const fs::path& file) {
    auto text = read_regular_file(file);
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::string lossy_slashed(std::string_view raw) {
    auto text = utf8::to_lossy(raw);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// The folder holding ".git" at or above `dir`, if any.
std::optional<fs::path> repository_root(const fs::path& dir) {
    for (fs::path p = dir;; p = p.parent_path()) {
        struct stat st {};
        // lstat accepts a ".git" of whatever type, so a worktree or submodule, where it is a file,
        // counts as a repository as well.
        if (::lstat((p / ".git").c_str(), &st) == 0) return p;
        if (!p.has_relative_path()) return std::nullopt;
    }
}

// A git config line or value without its blanks (a CRLF file's carriage
// return being one) and its surrounding quotes.
std::string trim(std::string_view s) {
    s = util::trim_ascii(s, " \t\r");
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return std::string(s);
}

// core.excludesFile from one git config file, when set there.
std::optional<std::string> excludes_file_setting(const fs::path& config) {
    auto text = read_text(config);
    if (!text) return std::nullopt;
    std::optional<std::string> value;
    bool in_core = false;
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        auto line = trim(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (line.starts_with('[')) {
            std::string section = line;
            std::transform(section.begin(), section.end(), section.begin(), ::tolower);
            // Matches the plain section with or without a comment after it, but not one with a
            // subsection such as [core "x"].
            in_core = section.starts_with("[core]");
            continue;
        }
        if (!in_core) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(std::string_view(line).substr(0, eq));
        std::transform(key.begin(), key.end(), key.begin(), ::tolower);
        // Assigned again for a repeated key, so the last setting in the file wins.
        if (key == "excludesfile") value = trim(std::string_view(line).substr(eq + 1));
    }
    return value;
}

// The user's global excludes file, as git finds it.
std::optional<fs::path> global_excludes_file() {
    const char* home = std::getenv("HOME");
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // An empty XDG_CONFIG_HOME counts as unset, and without HOME as well the path stays empty.
    fs::path config_home = xdg && *xdg ? fs::path(xdg) : home ? fs::path(home) / ".config" : fs::path();
    std::optional<std::string> setting;
    if (!config_home.empty()) setting = excludes_file_setting(config_home / "git/config");
    if (home) {
        // Read second, so that ~/.gitconfig overrides the file in the config folder.
        if (auto user = excludes_file_setting(fs::path(home) / ".gitconfig")) setting = user;
    }
    if (setting) {
        // Both "~" and the slash are cut off: joining a path that starts with "/" would replace
        // the home folder instead of extending it.
        if (setting->starts_with("~/") && home) return fs::path(home) / setting->substr(2);
        return fs::path(*setting);
    }
    if (config_home.empty()) return std::nullopt;
    return config_home / "git/ignore";
}

// One ignore file's rules, with what to put before a walk-relative path to
// make it relative to the file's folder (for files above the walked folder).
struct Rules {
    ignore::Gitignore matcher;
    std::string prefix;
};

// One walk of one root. The rule vectors work as stacks with the most specific rules at the back.
// The visitor is held by reference and must outlive the walker.
class Walker {
public:
    Walker(const fs::path& root, const WalkOptions& options, const std::function<void(const WalkEntry&)>& visit)
        : root_(root), options_(options), visit_(visit) {
        load_outer_rules();
    }

    void run() {
        std::string rel;
        fs::path dir = root_;
        walk(dir, rel);
    }

private:
    void load_outer_rules() {
        // With git rules off no repository is looked for, so the git and base groups stay empty
        // and .gitignore files are not read during the walk.
        auto repo = options_.git_rules ? repository_root(root_) : std::nullopt;
        // Folders above the walked one, outermost first, each with the walk root's place below it.
        std::vector<fs::path> above;
        for (fs::path p = root_; p.has_relative_path();) {
            p = p.parent_path();
            above.push_back(p);
        }
        // The nearest folder has to come last, because ignored() reads a group from the back.
        std::reverse(above.begin(), above.end());
        for (const auto& folder : above) {
            // For root "/w/p/src" and folder "/w" the prefix is "p/src/", so the entry "a.txt" is
            // tested against that folder's rules as "p/src/a.txt".
            std::string prefix = root_.lexically_relative(folder).generic_string() + "/";
            add_rules(ignore_rules_, folder, folder / ".ignore", prefix);
            // .ignore files count from all folders above, .gitignore files just from the
            // repository root downwards.
            if (repo && is_within_text(folder, *repo)) add_rules(git_rules_, folder, folder / ".gitignore", prefix);
        }
        if (!repo) return;
        std::string repo_prefix = root_ == *repo ? "" : root_.lexically_relative(*repo).generic_string() + "/";
        add_rules(base_rules_, *repo, *repo / ".git/info/exclude", repo_prefix);
        if (auto global = global_excludes_file()) add_rules(base_rules_, *repo, *global, repo_prefix);
        // The exclude file outranks the global file.
        std::reverse(base_rules_.begin(), base_rules_.end());
        git_active_ = true;
    }

    static bool is_within_text(const fs::path& p, const fs::path& root) {
        auto a = p.native(), b = root.native();
        // The slash test keeps "/w/proj2" from counting as inside "/w/proj". The index is in
        // range, since a string that starts with `b` but differs from it is longer. A root of "/"
        // already ends in the slash.
        return a == b || (a.starts_with(b) && (b.ends_with('/') || a[b.size()] == '/'));
    }

    static void add_rules(std::vector<Rules>& into, const fs::path& folder, const fs::path& file, std::string prefix) {
        auto text = read_text(file);
        if (!text) return;
        Rules rules{ignore::Gitignore(folder), std::move(prefix)};
        rules.matcher.add_lines("", *text);
        if (!rules.matcher.empty()) into.push_back(std::move(rules));
    }

    // The first verdict of the most specific source decides.
    bool ignored(const std::string& rel, bool is_dir) {
        // .ignore files come before .gitignore files, and those before the exclude files. A
        // verdict that keeps the entry is final too: "!a.log" in an .ignore file wins over "*.log"
        // in a .gitignore.
        for (const auto* group : {&ignore_rules_, &git_rules_, &base_rules_}) {
            for (auto it = group->rbegin(); it != group->rend(); ++it) {
                auto verdict = it->prefix.empty() ? it->matcher.match_relative(rel, is_dir)
                                                  : it->matcher.match_relative(it->prefix + rel, is_dir);
                if (verdict != ignore::Verdict::none) return verdict == ignore::Verdict::ignore;
            }
        }
        return false;
    }

    // The ignore files of a walked folder, rooted at the walk root.
    std::size_t push_folder_rules(const fs::path& dir, const std::string& rel, std::vector<Rules>& into,
                                  const char* name) {
        auto text = read_text(dir / name);
        if (!text) return 0;
        Rules rules{ignore::Gitignore(root_), {}};
        // The matcher is rooted at the walk root and gets the folder as `rel`, so the same
        // relative path can be tested against this folder's rules without a prefix.
        rules.matcher.add_lines(rel, *text);
        if (rules.matcher.empty()) return 0;
        into.push_back(std::move(rules));
        // The count tells walk() how many rules to pop when it leaves the folder.
        return 1;
    }

    // `rel` is one string shared by the whole recursion: a name is appended for an entry and cut
    // off again after it, so it must be back at its old length when a call returns.
    void walk(const fs::path& dir, std::string& rel) {
        platform::DirHandle handle(::opendir(dir.c_str()));
        // A folder that cannot be opened is skipped without an error; no rules have been pushed
        // yet, so none need popping.
        if (!handle) return;
        std::size_t own_ignore = push_folder_rules(dir, rel, ignore_rules_, ".ignore");
        std::size_t own_git = git_active_ ? push_folder_rules(dir, rel, git_rules_, ".gitignore") : 0;
        std::size_t rel_len = rel.size();
        while (auto* raw = ::readdir(handle.get())) {
            if (platform::is_dot_name(raw->d_name)) continue;
            std::string_view name = raw->d_name;
            unsigned char type = raw->d_type;
            fs::path full = dir / raw->d_name;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                // Some file systems do not report the type. lstat keeps a link a link, and DT_REG
                // stands here for whatever is neither link nor folder.
                if (::lstat(full.c_str(), &st) != 0) continue;
                type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
            }
            bool is_link = type == DT_LNK;
            bool is_dir = type == DT_DIR;
            // A ".git" that is not a folder is skipped just when the option asks for it.
            if (name == ".git" && (is_dir || options_.skip_any_git_entry)) continue;
            if (rel_len > 0) rel += '/';
            rel += name;
            if (!ignored(rel, is_dir)) {
                visit_(WalkEntry{rel, full, is_link, is_dir});
                // An ignored folder is not entered, so a rule inside it cannot bring a file back.
                // Links have `is_dir` false and are not entered either, which rules out cycles
                // through them.
                if (is_dir) walk(full, rel);
            }
            rel.resize(rel_len);
        }
        // Subfolders have popped their own rules by now, so the last ones are this folder's.
        ignore_rules_.erase(ignore_rules_.end() - static_cast<std::ptrdiff_t>(own_ignore), ignore_rules_.end());
        git_rules_.erase(git_rules_.end() - static_cast<std::ptrdiff_t>(own_git), git_rules_.end());
    }

    fs::path root_;
    WalkOptions options_;
    const std::function<void(const WalkEntry&)>& visit_;
    std::vector<Rules> ignore_rules_, git_rules_, base_rules_;
    bool git_active_ = false;
};

// Identifies a folder whatever path led to it; the device is needed because inode numbers are
// unique only within one file system.
struct FolderId {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const FolderId&) const = default;
};

// `open_folders` holds the folders between the start and the current one. A link back to one of
// them is not entered, while a folder reached by two separate paths is listed under both, since
// its id is erased on leaving.
void collect_into(const fs::path& dir, const fs::path& base, std::set<FolderId>& open_folders,
                  std::vector<std::string>& out) {
    struct stat dir_st {};
    if (::stat(dir.c_str(), &dir_st) != 0) return;
    FolderId id{dir_st.st_dev, dir_st.st_ino};
    if (!open_folders.insert(id).second) return;
    if (platform::DirHandle handle{::opendir(dir.c_str())}) {
        while (auto* raw = ::readdir(handle.get())) {
            if (platform::is_dot_name(raw->d_name)) continue;
            fs::path full = dir / raw->d_name;
            bool is_dir = raw->d_type == DT_DIR;
            if (raw->d_type == DT_LNK || raw->d_type == DT_UNKNOWN) {
                struct stat st {};
                // Follows the link, so a linked folder is entered like a real one; a dangling link
                // fails here and is left out.
                if (::stat(full.c_str(), &st) != 0) continue;
                is_dir = S_ISDIR(st.st_mode);
            }
            if (is_dir) {
                if (std::string_view(raw->d_name) != ".git") collect_into(full, base, open_folders, out);
                continue;
            }
            auto rel = full.lexically_relative(base);
            // When `dir` does not lie below `base`, the relative path begins with ".." and the
            // full path is listed instead.
            bool inside = !rel.empty() && *rel.begin() != "..";
            out.push_back(lossy_slashed(inside ? rel.native() : full.native()));
        }
    }
    open_folders.erase(id);
}

}  // namespace

void walk_project(const fs::path& root, const WalkOptions& options,
                  const std::function<void(const WalkEntry&)>& visit) {
    Walker(root, options, visit).run();
}

PathLists walk_project_paths(const fs::path& root, bool git_rules) {
    PathLists lists;
    // A link lands among the files even when it leads to a folder, because the walk does not
    // report links as folders.
    walk_project(root, WalkOptions{git_rules, false},
                 [&](const WalkEntry& e) { (e.is_dir ? lists.dirs : lists.files).push_back(lossy_slashed(e.rel)); });
    return lists;
}

std::vector<std::string> collect_all_files(const fs::path& dir, const fs::path& base) {
    std::vector<std::string> out;
    std::set<FolderId> open_folders;
    collect_into(dir, base, open_folders, out);
    return out;
}

}  // namespace kestrova::files
