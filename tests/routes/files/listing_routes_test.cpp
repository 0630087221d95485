/*
 * Checks what the listing routes report about real project trees. One test drives a git repository
 * through several file states and compares the letters, order and errors of a one-level listing.
 * The other builds ignored files and looping links, then compares the two whole-project lists and
 * the search, which treat both differently.
 */
#include "files_fixture.hpp"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using Listing = FilesApi;

// Returns a null value when the name is absent. A check that a key is missing would then pass too,
// so the comparison of the full name list is what proves the entry is there.
Json entry(const Json& list, const std::string& name) {
    for (const auto& e : list)
        if (e["name"] == name) return e;
    return Json();
}

TEST_F(Listing, OneLevelWithGitLettersIgnoreMarksAndOrder) {
    ASSERT_EQ(run_program(project(), {"git", "init", "-q"}), 0);
    write(".gitignore", "build/\n*.log\n");
    write("b.txt", "b");
    write("A.txt", "a");
    write("C/kept.txt", "k");
    write("a/staged.txt", "s");
    write("build/out/x.o", "o");
    write("app.log", "l");
    write("empty_git/.git/HEAD", "ref");
    // The commit comes before the edits below: kept.txt then counts as modified, staged.txt as
    // added and A.txt as untracked, while b.txt stays unchanged and gets no letter.
    ASSERT_EQ(run_program(project(), {"git", "add", ".gitignore", "b.txt", "C/kept.txt"}), 0);
    ASSERT_EQ(run_program(project(), {"git", "commit", "-qm", "one"}), 0);
    write("C/kept.txt", "changed");
    ASSERT_EQ(run_program(project(), {"git", "add", "a/staged.txt"}), 0);
    fs::create_symlink(project() / "nowhere", project() / "dangling");

    auto r = get("/api/projects/p1/files");
    ASSERT_EQ(r.status, 200u) << r.body;
    auto list = json(r);
    std::vector<std::string> names;
    for (const auto& e : list) names.push_back(e["name"]);
    // Folders come first, and case is ignored within each group, so C sorts after build. The
    // dangling link and .git are left out.
    EXPECT_EQ(names,
              (std::vector<std::string>{"a", "build", "C", "empty_git", ".gitignore", "A.txt", "app.log", "b.txt"}));
    EXPECT_EQ(entry(list, "a")["gitStatus"], "A");
    EXPECT_EQ(entry(list, "C")["gitStatus"], "M");
    EXPECT_EQ(entry(list, "build")["gitStatus"], "!");
    EXPECT_EQ(entry(list, "app.log")["gitStatus"], "!");
    EXPECT_EQ(entry(list, "A.txt")["gitStatus"], "?");
    EXPECT_FALSE(entry(list, "b.txt").contains("gitStatus"));
    EXPECT_EQ(entry(list, "b.txt")["size"], 1);
    EXPECT_FALSE(entry(list, "b.txt").contains("has_children"));
    // A folder that holds nothing but .git counts as having no children.
    EXPECT_EQ(entry(list, "empty_git")["has_children"], false);
    EXPECT_EQ(entry(list, "C")["path"], "C");

    // Comparing the raw text also pins the key order. The file has no ignore rule of its own; its
    // mark comes from the rule for build/.
    EXPECT_EQ(get("/api/projects/p1/files?path=build/out").body,
              R"([{"name":"x.o","path":"build/out/x.o","is_dir":false,"size":1,"gitStatus":"!"}])");

    fs::create_directory_symlink(outside(), project() / "out_link");
    EXPECT_EQ(entry(json(get("/api/projects/p1/files")), "out_link")["is_dir"], true);
    // Existence is checked before containment: ".." exists and is outside, while "../nothing" is
    // reported as missing.
    const std::pair<std::string, std::string> errors[] = {
        {"out_link", "Path is outside project root"},
        {"..", "Path is outside project root"},
        {"../nothing", "Path does not exist"},
        {"b.txt", "Path is not a directory"},
    };
    for (const auto& [path, text] : errors)
        EXPECT_EQ(error_of(get("/api/projects/p1/files?path=" + path)), text) << path;
}

TEST_F(Listing, WholeProjectListsAndSearch) {
    ASSERT_EQ(run_program(project(), {"git", "init", "-q"}), 0);
    write(".gitignore", "target\n");
    write("README.md", "r");
    write("src/main.rs", "m");
    write("src/lib.rs", "l");
    write("target/debug/x", "x");
    write(".env", "e");
    write(".ignore", "secret.txt\n");
    write("secret.txt", "s");
    fs::create_directory_symlink(project() / "src", project() / "src_link");
    // This link leads back to the project root, so a walk that follows links must detect the cycle
    // to finish.
    fs::create_directory_symlink(project(), project() / "src/cycle");

    auto all = json(get("/api/projects/p1/all-files"));
    std::vector<std::string> files = all;
    EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));
    // This list includes ignored files and looks through links; the all-paths list below leaves
    // out ignored ones and names links as files.
    EXPECT_NE(std::find(files.begin(), files.end(), "target/debug/x"), files.end());
    EXPECT_NE(std::find(files.begin(), files.end(), "src_link/main.rs"), files.end());
    EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const std::string& f) { return f.starts_with(".git/"); }),
              0);

    auto paths = json(get("/api/projects/p1/all-paths"));
    EXPECT_EQ(paths["files"], Json({".env", ".gitignore", ".ignore", "README.md", "src/cycle", "src/lib.rs",
                                    "src/main.rs", "src_link"}));
    EXPECT_EQ(paths["dirs"], Json({"src"}));

    EXPECT_EQ(json(get("/api/projects/p1/all-paths?q="))["matches"], Json::array());
    auto mr = json(get("/api/projects/p1/all-paths?q=mr"))["matches"];
    ASSERT_EQ(mr.size(), 1u);
    // The indices count within the name, not the path: in main.rs, m is at 0 and r at 5.
    EXPECT_EQ(mr[0], Json({{"path", "src/main.rs"}, {"name", "main.rs"}, {"indices", {0, 5}}}));
    // The ignored file is absent from the all-paths list, yet a search that matches nothing there
    // still finds it.
    auto fallback = json(get("/api/projects/p1/all-paths?q=target/x"))["matches"];
    ASSERT_EQ(fallback.size(), 1u);
    EXPECT_EQ(fallback[0]["path"], "target/debug/x");
    EXPECT_EQ(fallback[0]["indices"], Json({0}));
    EXPECT_EQ(json(get("/api/projects/p1/all-paths?q=zzz"))["matches"], Json::array());
}

}  // namespace
}  // namespace kestrova::test
