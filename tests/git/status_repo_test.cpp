// The status reader against what git itself reports for real repositories
// with awkward names and operations in progress.
#include <map>
#include <set>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "git/porcelain.hpp"
#include "git/runner.hpp"
#include "git/text.hpp"
#include "git/untracked_lines.hpp"
#include "support/git_repo.hpp"
#include "support/io_threads.hpp"
#include "util/utf8.hpp"

namespace kestrova::git::status {
namespace {

namespace fs = std::filesystem;
using test::commit_file;
using test::git;
using test::write_file;

// One entry as (kind, path, original path, XY), from either form of output.
using Seen = std::tuple<char, std::string, std::string, std::string>;

// Brings the parser's entries to the form seen_from_z builds, so that the two can be compared
// directly. An ordinary entry that has an original path becomes kind 2, and an unmerged entry
// keeps just its path.
std::vector<Seen> seen_from_parser(const PorcelainStatus& status) {
    std::vector<Seen> out;
    for (const auto& entry : status.entries) {
        if (auto* e = std::get_if<OrdinaryEntry>(&entry))
            out.emplace_back(e->orig_path ? '2' : '1', e->path, e->orig_path.value_or(""),
                             std::string(letter(e->x)) + std::string(letter(e->y)));
        else if (auto* e = std::get_if<UntrackedEntry>(&entry))
            out.emplace_back('?', e->path, "", "");
        else if (auto* e = std::get_if<IgnoredEntry>(&entry))
            out.emplace_back('!', e->path, "", "");
        else if (auto* e = std::get_if<UnmergedEntry>(&entry))
            out.emplace_back('u', e->path, "", "");
    }
    return out;
}

// The -z form needs no unquoting: records end in NUL, a rename's source is
// the next record.
std::vector<Seen> seen_from_z(std::string_view z) {
    std::vector<Seen> out;
    auto letters = [](std::string_view xy) {
        std::string s(xy);
        for (char& c : s)
            if (c == 'U' || c == '?') c = '.';
        return s;
    };
    while (!z.empty()) {
        const std::size_t end = z.find('\0');
        std::string_view record = z.substr(0, end);
        // Relies on the NUL that ends each record. Without it, end + 1 would wrap to 0 and the
        // loop would never advance.
        z.remove_prefix(end + 1);
        const char kind = record[0];
        if (kind == '#') continue;
        if (kind == '?' || kind == '!') {
            out.emplace_back(kind, std::string(record.substr(2)), "", "");
            continue;
        }
        // The limit keeps a path with spaces whole as the last piece. An ordinary record has 8
        // fields before its path, a rename has one more for the score, and an unmerged record has
        // 10.
        const std::size_t fields = kind == '1' ? 9 : kind == '2' ? 10 : 11;
        auto parts = split_fields(record, ' ', fields);
        if (kind == 'u') {
            out.emplace_back('u', std::string(parts[10]), "", "");
        } else if (kind == '1') {
            out.emplace_back('1', std::string(parts[8]), "", letters(parts[1]));
        } else {
            // The rename's own record is already cut off, so z now starts at the source path. It
            // has to be consumed here, or the next round would read it as a record.
            const std::size_t orig_end = z.find('\0');
            out.emplace_back('2', std::string(parts[9]), std::string(z.substr(0, orig_end)), letters(parts[1]));
            z.remove_prefix(orig_end + 1);
        }
    }
    return out;
}

void expect_parser_matches_git(const fs::path& repo) {
    // Names come back quoted in this form when they hold a quote, tab, backslash or newline, which
    // the parser must undo. Turning quotePath off keeps other bytes as they are, so they go
    // through to_lossy first.
    const std::string text = utf8::to_lossy(
        git(repo, {"-c", "core.quotePath=false", "status", "--porcelain=v2", "--branch", "-uall"}));
    const std::string z = git(repo, {"status", "--porcelain=v2", "-z", "-uall"});
    // The lists are compared in order, so the repository must not change between the two calls.
    EXPECT_EQ(seen_from_parser(parse_porcelain_v2(text)), seen_from_z(z)) << text;
}

// The test below picks the first four by index, so their order matters. The last one begins with a
// dash and would be taken for an option by a command that lacks the -- separator.
const std::vector<std::string> awkward_names = {
    "with space.txt",
    "quote\"d.txt",
    "tab\there.txt",
    "naïve ünïcode.txt",
    "back\\slash.txt",
    "new\nline.txt",
    "dir with space/inner file.txt",
    "-dash.txt",
};

TEST(StatusRepo, AwkwardNamesMatchGit) {
    test::TempDir tmp;
    const fs::path repo = test::init_repo(tmp.path() / "repo");
    for (const auto& name : awkward_names) commit_file(repo, name, "one\n", "add " + name);
    commit_file(repo, "rename me.txt", "to be renamed\nwith enough lines\nfor detection\n");
    write_file(repo / awkward_names[0], "changed\n");  // work tree only
    write_file(repo / awkward_names[1], "staged\n");
    git(repo, {"add", "--", awkward_names[1]});  // index only
    write_file(repo / awkward_names[2], "staged\n");
    git(repo, {"add", "--", awkward_names[2]});
    // Staged once and then changed again, so this path must show up in both the staged and the
    // unstaged list.
    write_file(repo / awkward_names[2], "and again\n");          // both
    // Removed from the work tree but not from the index, which makes it an unstaged D.
    fs::remove(repo / awkward_names[3]);                         // deleted
    // In the line form a tab separates the new path from the old one, so a tab inside the new name
    // can be told apart only by its quoting.
    git(repo, {"mv", "rename me.txt", "renamed \"to\"\t.txt"});  // renamed, quoted target
    write_file(repo / "untracked\ttab.txt", "u\n");
    write_file(repo / "ünïcode untracked.txt", "u\n");

    expect_parser_matches_git(repo);
    const GitStatus status = status_from_porcelain(
        parse_porcelain_v2(
            utf8::to_lossy(git(repo, {"-c", "core.quotePath=false", "status", "--porcelain=v2", "--branch", "-uall"}))),
        false);
    EXPECT_EQ(status.branch, "main");
    auto paths = [](const std::vector<GitFileChange>& changes) {
        std::set<std::string> out;
        for (const auto& change : changes) out.insert(change.status + " " + change.path);
        return out;
    };
    EXPECT_EQ(paths(status.unstaged),
              (std::set<std::string>{"M with space.txt", "M tab\there.txt", "D naïve ünïcode.txt"}));
    EXPECT_EQ(paths(status.staged),
              (std::set<std::string>{"M quote\"d.txt", "M tab\there.txt", "R renamed \"to\"\t.txt"}));
    EXPECT_EQ(paths(status.untracked), (std::set<std::string>{"? untracked\ttab.txt", "? ünïcode untracked.txt"}));
    for (const auto& change : status.staged)
        if (change.status == "R") {
            EXPECT_EQ(change.old_path, "rename me.txt");
        }
}

TEST(StatusRepo, ConflictsSubmodulesAndDetachedHeadMatchGit) {
    test::TempDir tmp;
    const fs::path lib = test::init_repo(tmp.path() / "lib");
    commit_file(lib, "lib.txt", "lib\n");
    const fs::path repo = test::init_repo(tmp.path() / "repo");
    commit_file(repo, "conflict me.txt", "base\n");
    // Newer versions of git refuse to clone a submodule from a local path unless the file protocol
    // is allowed.
    git(repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "libs/lib one"});
    git(repo, {"commit", "-qm", "submodule"});
    // Changes a file inside the submodule without a commit there, which the outer repository
    // reports as a modified submodule.
    write_file(repo / "libs" / "lib one" / "lib.txt", "dirty\n");

    git(repo, {"checkout", "-q", "-b", "other"});
    commit_file(repo, "conflict me.txt", "theirs\n");
    git(repo, {"checkout", "-q", "main"});
    commit_file(repo, "conflict me.txt", "ours\n");
    // The merge has to fail, since the checks below need the conflict it leaves in the index.
    EXPECT_NE(test::run_git_in(repo, {"merge", "-q", "other"}).code, 0);

    expect_parser_matches_git(repo);
    // The status text does not say that a merge is in progress; the true passed here is what comes
    // back as merging.
    const GitStatus status = status_from_porcelain(
        parse_porcelain_v2(git(repo, {"-c", "core.quotePath=false", "status", "--porcelain=v2", "--branch"})), true);
    ASSERT_EQ(status.conflicts.size(), 1u);
    EXPECT_EQ(status.conflicts[0].path, "conflict me.txt");
    // The submodule is the one unstaged change, so the conflicted file is not listed here a second
    // time.
    ASSERT_EQ(status.unstaged.size(), 1u);
    EXPECT_TRUE(status.unstaged[0].is_submodule);
    EXPECT_TRUE(status.merging);

    // Git will not switch commits while the index has unmerged entries, so the merge is ended
    // first.
    git(repo, {"merge", "--abort"});
    git(repo, {"checkout", "-q", "--detach", "HEAD~1"});
    const auto detached = parse_porcelain_v2(git(repo, {"status", "--porcelain=v2", "--branch"}));
    EXPECT_EQ(detached.head, "(detached)");
}

// A FIFO or a link to an endless device among the untracked files must not
// hang the status computation; only regular files get line counts.
TEST(StatusRepo, UntrackedSpecialFilesDoNotHang) {
    test::TempDir tmp;
    const fs::path repo = test::init_repo(tmp.path() / "repo");
    commit_file(repo, "a.txt", "a\n");
    // Opening a FIFO for reading blocks until a writer comes, and none does here. Git does not
    // list it as untracked, which is why it is missing from the expected map.
    ASSERT_EQ(::mkfifo((repo / "pipe").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", repo / "zero");
    // Points to a regular file in the same repository and still gets no count, so links are left
    // alone wherever they lead.
    fs::create_symlink("a.txt", repo / "inside link");
    write_file(repo / "notes.txt", "one\ntwo\n");

    auto output = test::run_task([&] { return run_git(repo, {"status", "--porcelain=v2", "--branch", "-uall"}); });
    ASSERT_TRUE(output);
    GitStatus status = status_from_porcelain(parse_porcelain_v2(*output), false);
    // Fills in additions on the entries themselves. An entry that is not counted keeps an empty
    // value rather than 0, which sets it apart from an empty file.
    count_untracked_lines(status.untracked, repo);
    std::map<std::string, std::optional<std::uint32_t>> counts;
    for (const auto& change : status.untracked) counts[change.path] = change.additions;
    EXPECT_EQ(counts, (std::map<std::string, std::optional<std::uint32_t>>{
                          {"inside link", std::nullopt}, {"notes.txt", 2u}, {"zero", std::nullopt}}));
}

}  // namespace
}  // namespace kestrova::git::status
