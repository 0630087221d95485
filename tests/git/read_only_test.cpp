/*
 * Checks reads that leave the repository as it is: file text at HEAD and in the index, whether a
 * folder is a repository, and line counts for untracked files. The fixture commits a small set of
 * files, and the tests then change the index or the work tree to tell the sources apart. Paths
 * that are absent, not text or not in git's own form give an empty optional and no error.
 */
#include "git/read_only.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "git/untracked_lines.hpp"
#include "support/git_repo.hpp"

namespace kestrova::git {
namespace {

namespace fs = std::filesystem;
using test::commit_file;
using test::git;
using test::write_file;

class ReadOnlyRepo : public testing::Test {
protected:
    void SetUp() override {
        repo = test::init_repo(tmp.path() / "repo");
        commit_file(repo, "src/main.cpp", "int main() {}\n");
        commit_file(repo, "empty.txt", "");
        commit_file(repo, ".gitignore", "*.log\n");
        // The explicit length keeps all 6 bytes. They are not valid UTF-8, so the file exists in
        // git but cannot be returned as text.
        commit_file(repo, "picture.bin", std::string("\x89PNG\xff\xfe", 6));
    }
    // Owns the folder in which each test gets its own repository.
    test::TempDir tmp;
    fs::path repo;
};

TEST_F(ReadOnlyRepo, ReadsFilesAtHead) {
    auto handle = Repository::open(repo);
    ASSERT_TRUE(handle);
    EXPECT_EQ(read_head_file(*handle, "src/main.cpp"), "int main() {}\n");
    EXPECT_EQ(read_head_file(*handle, "src\\main.cpp"), "int main() {}\n");
    EXPECT_EQ(read_head_file(*handle, "empty.txt"), "");
    EXPECT_EQ(read_head_file(*handle, ".gitignore"), "*.log\n");
    // Paths must match the tree as git stores them: a leading slash, "./" or ".." is not resolved,
    // even where it would lead to a real file. Only backslashes are converted. A folder such as
    // "src" has no text.
    for (std::string_view absent :
         {"src", "picture.bin", "missing.txt", "/src/main.cpp", "./src/main.cpp", "../repo/src/main.cpp", ""})
        EXPECT_EQ(read_head_file(*handle, absent), std::nullopt) << absent;
}

TEST_F(ReadOnlyRepo, ReadsTheIndexAtStageZero) {
    // Leaves three different texts for one path, at HEAD, in the index and in the work tree, so a
    // read from the wrong place cannot pass.
    write_file(repo / "src" / "main.cpp", "staged\n");
    git(repo, {"add", "src/main.cpp"});
    write_file(repo / "src" / "main.cpp", "work tree\n");
    auto handle = Repository::open(repo);
    ASSERT_TRUE(handle);
    EXPECT_EQ(read_index_file(*handle, "src/main.cpp"), "staged\n");
    EXPECT_TRUE(index_has_path(*handle, "src\\main.cpp"));
    EXPECT_EQ(read_index_file(*handle, "empty.txt"), "");
    EXPECT_EQ(read_index_file(*handle, "picture.bin"), std::nullopt);
    EXPECT_FALSE(index_has_path(*handle, "./src/main.cpp"));
    EXPECT_FALSE(index_has_path(*handle, "missing"));

    // The same handle sees a later change of the index.
    write_file(repo / "new.txt", "new\n");
    // The handle was opened before this add, so the index must be read again and not kept from the
    // first call.
    git(repo, {"add", "new.txt"});
    EXPECT_EQ(read_index_file(*handle, "new.txt"), "new\n");
}

TEST_F(ReadOnlyRepo, ConflictedPathIsNotInTheIndex) {
    git(repo, {"checkout", "-q", "-b", "other"});
    commit_file(repo, "empty.txt", "theirs\n");
    git(repo, {"checkout", "-q", "main"});
    commit_file(repo, "empty.txt", "ours\n");
    // Both branches changed empty.txt, so the merge stops. The index then holds the path only at
    // the conflict stages and not at stage 0, which is the one these functions read.
    EXPECT_NE(test::run_git_in(repo, {"merge", "-q", "other"}).code, 0);
    auto handle = Repository::open(repo);
    ASSERT_TRUE(handle);
    EXPECT_FALSE(index_has_path(*handle, "empty.txt"));
    EXPECT_EQ(read_index_file(*handle, "empty.txt"), std::nullopt);
}

TEST(ReadOnly, RepositoryTest) {
    test::TempDir tmp;
    const fs::path repo = test::init_repo(tmp.path() / "repo");
    auto fresh = Repository::open(repo);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(read_head_file(*fresh, "anything"), std::nullopt);  // unborn HEAD
    EXPECT_TRUE(is_git_repo(repo));
    fs::create_directories(repo / "sub");
    // The parent folders are not searched: a folder inside a repository is not one itself.
    EXPECT_FALSE(is_git_repo(repo / "sub"));
    EXPECT_FALSE(is_git_repo(tmp.path()));
    commit_file(repo, "a.txt", "a");
    // In a linked worktree .git is a file and not a folder, and it must count as well.
    git(repo, {"worktree", "add", "-q", (tmp.path() / "linked").string()});
    EXPECT_TRUE(is_git_repo(tmp.path() / "linked"));
    // A folder whose metadata the library cannot read still counts.
    fs::create_directories(tmp.path() / "broken" / ".git");
    EXPECT_TRUE(is_git_repo(tmp.path() / "broken"));
}

TEST(UntrackedLines, CountsTextFilesOnly) {
    test::TempDir tmp;
    const fs::path dir = tmp.path();
    // The NUL lands at index 8191, the last byte of the first 8192, which makes the file binary.
    std::string nul_at_8191(8191, 'a');
    nul_at_8191 += '\0';
    // One byte further the NUL lies outside that range, so the file counts as text. Its newline
    // and the unfinished "z" make 2 lines.
    std::string nul_at_8192(8192, 'a');
    nul_at_8192 += std::string("\0\nz", 3);
    std::string large;
    // Half a million bytes, so the count must go on well past the part checked for NULs.
    for (int i = 0; i < 100000; ++i) large += "line\n";
    write_file(dir / "empty", "");
    write_file(dir / "two", "a\nb");
    write_file(dir / "two-nl", "a\nb\n");
    write_file(dir / "newline", "\n");
    write_file(dir / "nul-8191", nul_at_8191);
    write_file(dir / "nul-8192", nul_at_8192);
    write_file(dir / "deep" / "dir" / "large", large);
    // Opening a pipe without a writer can block, and /dev/zero behind the link has no end, so both
    // must be passed over without reading.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero-link");
    fs::create_directories(tmp.path() / "folder");

    std::vector<status::GitFileChange> changes;
    for (std::string name : {"empty", "two", "two-nl", "newline", "nul-8191", "nul-8192", "deep/dir/large", "fifo",
                             "zero-link", "folder", "missing", "../escape"})
        changes.push_back({name, "?"});
    status::count_untracked_lines(changes, dir);

    std::vector<std::optional<std::uint32_t>> additions;
    for (const auto& change : changes) {
        additions.push_back(change.additions);
        // Both numbers are set together or not at all, which separates an empty file with 0 lines
        // from one that was not counted.
        EXPECT_EQ(change.deletions.has_value(), change.additions.has_value()) << change.path;
    }
    using O = std::optional<std::uint32_t>;
    // In the order of the names above: "a\nb" and "a\nb\n" both count 2, so a last line needs no
    // newline.
    EXPECT_EQ(additions, (std::vector<O>{0u, 2u, 2u, 1u, O{}, 2u, 100000u, O{}, O{}, O{}, O{}, O{}}));
}

}  // namespace
}  // namespace kestrova::git
