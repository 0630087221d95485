/*
 * Covers the checks a path or name passes before git or the file system uses it: submodule lookup,
 * relative path rules, containment in the project, and branch names. The text rules run on tables
 * alone, while the submodule and containment tests build real folders and links, since their
 * answers depend on what exists on disk. For the validators an empty optional means accepted, and
 * a value holds the refusal.
 */
#include "git/paths.hpp"

#include <gtest/gtest.h>

#include "git/branch_name.hpp"
#include "git/gitmodules.hpp"
#include "support/git_repo.hpp"

namespace kestrova::git {
namespace {

namespace fs = std::filesystem;
using test::write_file;

TEST(Gitmodules, ReadsSectionsLeniently) {
    // A repeated key keeps its last value, and the [core] header does not end the section before
    // it, so its url lands on "nourl". Sections are dropped when the header is not closed, the
    // path is missing, "=" has no blanks around it, or the path is absolute or climbs out with
    // "..".
    const auto entries = parse_gitmodules(
        "[submodule \"lib\"]\r\n\tpath = libs/lib\n\turl = https://example.com/lib.git\n"
        "[submodule \"twice\"]\n  path = first\n  path = second\n  branch = main\n"
        "[submodule \"nourl\"]\npath = nourl\n[core]\n  url = ignored-section-kind-keeps-going\n"
        "[submodule \"unclosed\"\npath = unclosed\n"
        "[submodule \"nopath\"]\nurl = x\n"
        "[submodule \"tight\"]\npath=tight\n"
        "[submodule \"escape\"]\npath = ../outside\n"
        "[submodule \"abs\"]\npath = /etc\n"
        "[submodule \"last\"]\npath = last dir");
    EXPECT_EQ(entries, (std::vector<GitmoduleEntry>{{"lib", "libs/lib", "https://example.com/lib.git"},
                                                    {"twice", "second", ""},
                                                    {"nourl", "nourl", "ignored-section-kind-keeps-going"},
                                                    {"last", "last dir", ""}}));
}

TEST(SubmoduleDir, ResolvesOnlyRegisteredInitialisedSubmodules) {
    test::TempDir tmp;
    const fs::path project = tmp.path();
    // No submodule at all means the project itself. An empty string is still a request for one and
    // goes through the lookup, so it fails below.
    EXPECT_EQ(resolve_submodule_dir(project, std::nullopt), project);
    EXPECT_EQ(resolve_submodule_dir(project, "lib").error().display(), "No .gitmodules file found");
    EXPECT_EQ(resolve_submodule_dir(project, "").error().display(), "No .gitmodules file found");
    write_file(project / ".gitmodules",
               "[submodule \"lib\"]\n path = lib\n[submodule \"empty\"]\n path = empty\n"
               "[submodule \"up\"]\n path = ../up\n");
    fs::create_directories(project / "lib");
    // In a submodule .git is usually a file pointing to the real folder. Its presence is what sets
    // "lib" apart from "empty", which is registered and has a folder but is not initialised.
    write_file(project / "lib" / ".git", "gitdir: ../.git/modules/lib\n");
    fs::create_directories(project / "empty");
    // These are refused by form before the registry is asked, hence a different message from
    // "other" below. Any ".." counts here, even inside a name as in "a..b".
    for (std::string_view bad : {"../up", "a..b", "/abs", "\\abs", "C:\\x", "c:rel"})
        EXPECT_EQ(resolve_submodule_dir(project, bad).error().display(), "Invalid submodule path") << bad;
    EXPECT_EQ(resolve_submodule_dir(project, "other").error().display(), "Not a registered submodule");
    EXPECT_EQ(resolve_submodule_dir(project, "").error().display(), "Not a registered submodule");
    EXPECT_EQ(resolve_submodule_dir(project, "empty").error().display(), "Submodule is not initialized");
    EXPECT_EQ(resolve_submodule_dir(project, "lib"), project / "lib");
}

TEST(RelativePath, RefusesEmptyAbsoluteAndTraversal) {
    struct Case {
        std::string_view path;
        std::optional<std::string_view> error;
    };
    // Traversal is judged per component with either slash, so "a..b/c" passes while "a\..\b" does
    // not. A single leading slash is allowed, but a double slash, a leading backslash or a drive
    // letter makes the path absolute.
    const Case cases[] = {
        {"", "Path is empty"},
        {"C:\\Windows", "Absolute paths are not allowed"},
        {"c:/x", "Absolute paths are not allowed"},
        {"//server/share", "Absolute paths are not allowed"},
        {"\\\\server\\share", "Absolute paths are not allowed"},
        {"\\x", "Absolute paths are not allowed"},
        {"..", "Path traversal is not allowed"},
        {"a/../b", "Path traversal is not allowed"},
        {"a\\..\\b", "Path traversal is not allowed"},
        {"a/..", "Path traversal is not allowed"},
        {"a..b/c", std::nullopt},
        {"/build", std::nullopt},  // an anchored ignore pattern
        {"src/main.cpp", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(validate_relative_path(c.path), c.error) << c.path;
}

TEST(PathInProject, JudgesResolvedPaths) {
    test::TempDir tmp;
    const fs::path root = tmp.path() / "project";
    fs::create_directories(root / "src");
    fs::create_directories(tmp.path() / "outside");
    write_file(root / "src" / "a.txt", "a");
    // Both links sit inside the project and lead out of it: one to a folder that exists, the other
    // to a target that does not.
    fs::create_directory_symlink(tmp.path() / "outside", root / "escape");
    fs::create_symlink(tmp.path() / "outside" / "missing", root / "dangling");

    EXPECT_EQ(resolve_path_in_project(root, "src/a.txt"), std::nullopt);
    // The last component may be missing as long as its folder exists, so a file about to be
    // created is accepted. With the folder missing as well, the answer is 400 below.
    EXPECT_EQ(resolve_path_in_project(root, "src/new.txt"), std::nullopt);
    EXPECT_EQ(resolve_path_in_project(root, ""), std::nullopt);  // the root itself
    // Flattens the result so one comparison covers status and message. An accepted path becomes
    // status 0, which fails the comparison instead of dereferencing an empty optional.
    auto refusal = [&](std::string_view path) {
        auto r = resolve_path_in_project(root, path);
        return r ? std::pair{r->status, std::string(r->message)} : std::pair{0u, std::string()};
    };
    EXPECT_EQ(refusal("missing/new.txt"), std::pair(400u, std::string("Path does not exist")));
    EXPECT_EQ(refusal("escape/x.txt"), std::pair(403u, std::string("Path is outside project root")));
    // An absolute path is judged by where it points, here the parent of the project.
    EXPECT_EQ(refusal(tmp.path().string()), std::pair(403u, std::string("Path is outside project root")));
    // A dangling link is judged by its target, not by the folder holding it.
    EXPECT_EQ(refusal("dangling"), std::pair(400u, std::string("Path does not exist")));
    EXPECT_EQ(resolve_path_in_project(tmp.path() / "nope", "a")->message, "Project root path is invalid");
}

TEST(BranchName, AppliesRulesInOrder) {
    struct Case {
        std::string_view name;
        std::optional<std::string_view> error;
    };
    // "-x." breaks both the first and the last character rule, and the first is reported. The
    // literal with \x7f is split because a hex escape takes every hex digit that follows, and "b"
    // is one. Non-ASCII letters, "?" and "*" are accepted.
    const Case cases[] = {
        {"", "Branch name cannot be empty"},
        {"-x.", "Branch name cannot start with '-' or '.'"},
        {".hidden", "Branch name cannot start with '-' or '.'"},
        {"topic.", "Branch name cannot end with '.', '/', or '.lock'"},
        {"topic/", "Branch name cannot end with '.', '/', or '.lock'"},
        {"topic.lock", "Branch name cannot end with '.', '/', or '.lock'"},
        {"a..b", "Branch name cannot contain '..'"},
        {"a b", "Branch name contains invalid characters"},
        {"a~1", "Branch name contains invalid characters"},
        {"a^", "Branch name contains invalid characters"},
        {"a:b", "Branch name contains invalid characters"},
        {"a\\b", "Branch name contains invalid characters"},
        {"a[b", "Branch name contains invalid characters"},
        {"a\tb", "Branch name cannot contain control characters"},
        {"a\x7f"
         "b",
         "Branch name cannot contain control characters"},
        {"a@{b", "Branch name cannot contain '@{'"},
        {"feature/ünïcode?*", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(validate_branch_name(c.name), c.error) << c.name;
}

}  // namespace
}  // namespace kestrova::git
