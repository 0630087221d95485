/*
 * Checks the added and deleted line counts attached to a status. Planning turns a parsed status
 * into the diffs worth running and the files whose stamps matter; the memo then keeps counts for
 * as long as the status text and those stamps stay the same. The later tests run real refreshes in
 * temporary repositories and compare their counts with git's own diffs of the whole tree, which
 * serve as the reference.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include "git/numstat.hpp"
#include "git/porcelain.hpp"
#include "git/watch/numstat_memo.hpp"
#include "git/watch/numstat_runs.hpp"
#include "git/watch/refresh.hpp"
#include "support/git_repo.hpp"
#include "support/io_threads.hpp"

namespace kestrova::git_watcher {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::system_clock;
using kestrova::test::commit_file;
using kestrova::test::git;
using kestrova::test::write_file;

// The lines below carry blob_a as the HEAD object and blob_b as the index object, so an expected
// entry with blob_b shows that the index side was taken.
const std::string blob_a = "6e97c1162bb770f5d70a4267d7513df5515be4b8";
const std::string blob_b = "f8938766c003bfbbe251f6f9923a2682aa5ec743";

// Builds a `1` line of git's porcelain v2 format. In xy the first letter is the index against
// HEAD, the second the work tree against the index, and a dot means no change.
std::string ordinary_line(const std::string& xy, const std::string& path) {
    return "1 " + xy + " N... 100644 100644 100644 " + blob_a + " " + blob_b + " " + path + "\n";
}

TEST(NumstatPlan, RunsOnlyWhatCanCountAListedFile) {
    // work_tree and index say which of the two diffs has to run. entries lists the index entries
    // the work tree diff can be limited to; without a value that diff covers the whole tree or
    // does not run. stamped lists the files whose stamps decide whether counts may be reused.
    struct Case {
        std::string porcelain;
        bool work_tree;
        bool index;
        std::optional<std::vector<IndexEntry>> entries;
        std::vector<std::string> stamped;
    };
    const IndexEntry a{"100644", blob_b, "a.txt"};
    const IndexEntry spaced{"100644", blob_b, "dir/b c.txt"};
    const std::string conflict = "u UU N... 100644 100644 100644 100644 " + blob_a + " " + blob_a + " " + blob_b +
                                 " c.txt\n";
    const std::string renamed = "2 RM N... 100644 100644 100644 " + blob_a + " " + blob_b + " R100 new.txt\told.txt\n";
    // Untracked files need no diff, but an untracked .gitattributes is stamped because attributes
    // can change how files are counted; `x.gitattributes` is an ordinary name. A deleted file gets
    // an entry but no stamp, having no file to look at. The name with U+FFFD may have lost its
    // real bytes, so it cannot be listed reliably.
    const std::vector<Case> cases = {
        {"", false, false, std::nullopt, {}},
        {"# branch.head main\n? new.txt\n? sub/.gitattributes\n", false, false, std::nullopt, {"sub/.gitattributes"}},
        {ordinary_line("M.", "a.txt"), false, true, std::nullopt, {}},
        {ordinary_line(".M", "a.txt") + ordinary_line(".D", "gone.txt"),
         true,
         false,
         std::vector{a, IndexEntry{"100644", blob_b, "gone.txt"}},
         {"a.txt"}},
        {ordinary_line("MM", "dir/b c.txt") + "? x.gitattributes\n? .gitattributes\n",
         true,
         true,
         std::vector{spaced},
         {"dir/b c.txt", ".gitattributes"}},
        {renamed, true, true, std::vector{IndexEntry{"100644", blob_b, "new.txt"}}, {"new.txt"}},
        // What a temporary index cannot hold goes to the whole work tree.
        {ordinary_line(".A", "intent.txt") + ordinary_line(".M", "a.txt"),
         true,
         false,
         std::nullopt,
         {"intent.txt", "a.txt"}},
        {conflict + ordinary_line(".M", "a.txt"), true, true, std::nullopt, {"c.txt", "a.txt"}},
        {ordinary_line(".M", "caf\uFFFD.txt"), true, false, std::nullopt, {"caf\uFFFD.txt"}},
    };
    for (const auto& c : cases) {
        const auto status = git::status::parse_porcelain_v2(c.porcelain);
        const NumstatPlan plan = plan_numstats(status);
        EXPECT_EQ(plan.work_tree, c.work_tree) << c.porcelain;
        EXPECT_EQ(plan.index, c.index) << c.porcelain;
        EXPECT_EQ(plan.changed_entries, c.entries) << c.porcelain;
        EXPECT_EQ(stamped_paths(status), c.stamped) << c.porcelain;
    }
}

TEST(NumstatMemo, KeepsSettledCountsForTheSameStatusAndStamps) {
    // Its times are 1 second after the epoch. A start at 10 seconds less the margin of 3 puts the
    // limit at 7: this stamp is old enough, while 7.5 and 9 seconds below are too recent.
    const FileStamp old{1, 2, 0100644, 10, 1'000'000'000, 1'000'000'000};
    const Clock::time_point started{std::chrono::seconds(10)};
    const git::NumstatMap counts{{"a.txt", {3, 1}}};
    auto kept = [&](FileStamps stamps, Clock::time_point at = Clock::time_point{std::chrono::seconds(10)}) {
        NumstatMemo memo(std::chrono::seconds(3));
        memo.remember("1 .M a.txt", std::move(stamps), counts, at);
        return memo.has_record();
    };
    EXPECT_TRUE(kept({old}));
    EXPECT_TRUE(kept({}));
    EXPECT_FALSE(kept({std::nullopt})) << "a file that could not be looked at";
    auto recent = old;
    recent.ctime_ns = 7'500'000'000;  // within the margin before the start
    // A file changed this close to the run could change again without its times moving, so one
    // recent stamp among several is enough to keep nothing.
    EXPECT_FALSE(kept({old, recent}));
    auto touched = old;
    touched.mtime_ns = 9'000'000'000;
    EXPECT_FALSE(kept({touched}));

    NumstatMemo memo(std::chrono::seconds(3));
    memo.remember("1 .M a.txt", {old}, counts, started);
    EXPECT_EQ(memo.lookup("1 .M a.txt", {old}), counts);
    EXPECT_EQ(memo.lookup("1 MM a.txt", {old}), std::nullopt);
    auto grown = old;
    grown.size += 1;
    auto replaced = old;
    replaced.inode += 1;
    auto rewritten = old;
    rewritten.ctime_ns += 1;
    for (const auto& other : {grown, replaced, rewritten}) EXPECT_EQ(memo.lookup("1 .M a.txt", {other}), std::nullopt);
    EXPECT_EQ(memo.lookup("1 .M a.txt", {std::nullopt}), std::nullopt);
    memo.forget();
    EXPECT_FALSE(memo.has_record());
}

// Refreshes of one repository through one memo, as its watcher makes them.
class NumstatRefresh : public ::testing::Test {
protected:
    // Runs one refresh on its own channel and returns the data of the status it published. The
    // future is waited for first, so everything sent is already queued when try_recv drains the
    // channel. Calls share the fixture's memo unless another is passed in.
    Json status(RefreshKind kind = RefreshKind::status, std::shared_ptr<NumstatMemo> with = nullptr,
                std::optional<fs::path> project = std::nullopt) {
        EventSender tx(event_channel_capacity);
        auto rx = tx.subscribe();
        kestrova::test::spawn_future(boost::asio::make_strand(io.executor()), [&] {
            return run_refresh(project.value_or(repo).string(), std::nullopt, kind, tx, with ? with : memo);
        }).get();
        while (auto event = rx.try_recv()) {
            Json json = to_json(**event);
            if (json["type"] == "status") return json["data"];
        }
        ADD_FAILURE() << "no status published";
        return Json();
    }

    // Counts as the whole-tree diffs give them: path -> [additions, deletions].
    std::map<std::string, std::vector<std::uint32_t>> full_diff_counts(const fs::path& dir) {
        // Turning off core.quotePath leaves non-ASCII names unescaped, so they match the names in
        // the status.
        auto counts = git::parse_numstat(git(dir, {"-c", "core.quotePath=false", "diff", "--cached", "--numstat"}));
        // The work tree diff comes second and overwrites: for a file in both diffs its counts
        // stand.
        for (auto& [path, pair] : git::parse_numstat(git(dir, {"-c", "core.quotePath=false", "diff", "--numstat"})))
            counts[path] = pair;
        std::map<std::string, std::vector<std::uint32_t>> out;
        for (auto& [path, pair] : counts) out[path] = {pair.first, pair.second};
        return out;
    }

    // Compares the counts of a status of `project` with those of git's
    // whole-tree diffs, for a status refresh (diffs of the changed entries)
    // and a full one (diffs beside the status run).
    void expect_whole_tree_counts(const std::string& label, const fs::path& project, std::size_t least_counted) {
        const auto expected = full_diff_counts(project);
        for (RefreshKind kind : {RefreshKind::status, RefreshKind::full}) {
            // A new memo for each refresh, so the counts are computed and not taken from an
            // earlier one.
            const Json record = status(kind, std::make_shared<NumstatMemo>(), project);
            const std::string refresh = label + (kind == RefreshKind::full ? ", full refresh" : "");
            std::size_t counted = 0;
            for (const char* list : {"staged", "unstaged", "conflicts"}) {
                for (const Json& change : record[list]) {
                    const std::string path = change["path"];
                    auto found = expected.find(path);
                    const std::string where = refresh + ": " + list + " " + path;
                    // A path with no counts in the reference must have none in the status either.
                    if (found == expected.end()) {
                        EXPECT_FALSE(change.contains("additions")) << where;
                        continue;
                    }
                    ++counted;
                    EXPECT_EQ(change.value("additions", Json()), Json(found->second[0])) << where;
                    EXPECT_EQ(change.value("deletions", Json()), Json(found->second[1])) << where;
                }
            }
            // Without a lower bound the comparison would also pass when nothing had been counted.
            EXPECT_GE(counted, least_counted) << refresh;
        }
    }

    // Waits until a file written now gets other timestamps than `file` has.
    void wait_for_later_file_times(const fs::path& file) {
        // File times advance in steps, so a rewrite right after the first could get identical
        // times. The probe file is rewritten until its change time differs from that of the given
        // file.
        struct stat before {};
        ASSERT_EQ(::lstat(file.c_str(), &before), 0);
        for (;;) {
            write_file(tmp.path() / "probe", "x");
            struct stat probe {};
            ASSERT_EQ(::lstat((tmp.path() / "probe").c_str(), &probe), 0);
            if (probe.st_ctim.tv_sec != before.st_ctim.tv_sec || probe.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
                return;
        }
    }

    kestrova::test::TempDir tmp;
    kestrova::test::IoThreads io{2};
    fs::path repo = kestrova::test::init_repo(tmp.path() / "repo");
    // No margin: the tests' files are written just before each refresh.
    std::shared_ptr<NumstatMemo> memo = std::make_shared<NumstatMemo>(std::chrono::nanoseconds(0));
};

TEST_F(NumstatRefresh, AnotherEditOfAModifiedFileIsCountedWhileItsLetterStays) {
    commit_file(repo, "f.txt", "1\n2\n3\n");
    write_file(repo / "f.txt", "1\nX\n3\n");
    Json first = status(RefreshKind::full);
    EXPECT_EQ(first["unstaged"][0]["additions"], 1);
    EXPECT_EQ(first["unstaged"][0]["deletions"], 1);
    ASSERT_TRUE(memo->has_record());
    EXPECT_EQ(status(), first) << "the kept counts";

    // Same size, same letter: only the file's times tell the change.
    wait_for_later_file_times(repo / "f.txt");
    // Now two lines differ from the commit, hence 2 and 2 below; the size stays at 6 bytes.
    write_file(repo / "f.txt", "1\nX\nY\n");
    Json second = status();
    EXPECT_EQ(second["unstaged"][0]["status"], "M");
    EXPECT_EQ(second["unstaged"][0]["additions"], 2);
    EXPECT_EQ(second["unstaged"][0]["deletions"], 2);

    // A full refresh counts afresh, so configuration changes show there.
    write_file(repo / ".git/info/attributes", "*.txt binary\n");
    EXPECT_FALSE(status(RefreshKind::full)["unstaged"][0].contains("additions"));
}

TEST_F(NumstatRefresh, CountsOfTheChangedEntriesMatchTheWholeTreeDiffs) {
    commit_file(repo, "mod.txt", "1\n2\n3\n");
    commit_file(repo, "both.txt", "a\nb\n");
    commit_file(repo, "gone.txt", "x\ny\nz\n");
    commit_file(repo, "old name.txt", "keep\nthis\ncontent\nhere\n");
    commit_file(repo, "tab\there.txt", "t\n");
    commit_file(repo, "\u00e9t\u00e9.txt", "e\n");
    commit_file(repo, "link", "target\n");
    // The length is passed because the text starts with a zero byte, where a plain literal would
    // end.
    commit_file(repo, "bin.dat", std::string("\0\1\2", 3));
    constexpr int many = 70;  // enough for two temporary indexes
    for (int i = 0; i < many; ++i) write_file(repo / "many" / (std::to_string(i) + ".txt"), "m\n");
    git(repo, {"add", "many"});
    git(repo, {"commit", "-q", "-m", "many"});
    write_file(repo / "mod.txt", "1\n2\n3\n4\n5\n");
    write_file(repo / "both.txt", "a\nb\nc\n");
    git(repo, {"add", "both.txt"});
    // Against the staged a, b, c this adds d and e and drops a: 2 and 1. These replace the staged
    // count of 1 and 0 in both lists.
    write_file(repo / "both.txt", "b\nc\nd\ne\n");
    fs::remove(repo / "gone.txt");
    git(repo, {"mv", "old name.txt", "new name.txt"});
    write_file(repo / "new name.txt", "keep\nthis\ncontent\nhere\nplus\n");
    write_file(repo / "tab\there.txt", "t\nu\n");
    write_file(repo / "\u00e9t\u00e9.txt", "");
    fs::remove(repo / "link");
    fs::create_symlink("mod.txt", repo / "link");
    write_file(repo / "bin.dat", std::string("\0\1\3", 3));
    write_file(repo / "untracked.txt", "u\n");

    // both.txt and the renamed file stand in the staged and the unstaged list and count twice;
    // mod.txt, gone.txt, the tab and accented names and the link count once, which makes 9.
    // bin.dat has no counts.
    expect_whole_tree_counts("entries of a temporary index", repo, 9);
    // The new contents are 0 to 4 letters without a newline, never the committed line, so all 70
    // files are changed.
    for (int i = 0; i < many; ++i) write_file(repo / "many" / (std::to_string(i) + ".txt"), std::string(i % 5, 'n'));
    expect_whole_tree_counts("entries of two temporary indexes", repo, 9 + many);
    write_file(repo / "intent.txt", "i\nj\n");
    // `-N` records the name without its content; this one entry sends the whole count to the full
    // work tree diff.
    git(repo, {"add", "-N", "intent.txt"});
    expect_whole_tree_counts("whole work tree, for an entry added with intent", repo, 10 + many);
}

// The status names a subfolder project's files relative to the project, the
// diffs relative to the top of the work tree.
TEST_F(NumstatRefresh, ASubfolderProjectCountsAsTheWholeTreeDiffsDo) {
    // Status says `in sub.txt` and the diffs `sub/in sub.txt`, so the lookup finds nothing, and
    // the unchanged file of that name at the top must not be mistaken for it. The least count is
    // therefore 0.
    commit_file(repo, "sub/in sub.txt", "s\n");
    commit_file(repo, "in sub.txt", "top\n");
    write_file(repo / "sub/in sub.txt", "s\nt\n");
    expect_whole_tree_counts("a project in a subfolder", repo / "sub", 0);
}

// Object names longer than SHA-1's do not go into the temporary index: such a
// repository counts through the whole work tree's diff.
TEST_F(NumstatRefresh, ASha256RepositoryCountsAsTheWholeTreeDiffsDo) {
    const fs::path other = tmp.path() / "sha256";
    fs::create_directories(other);
    git(other, {"init", "-q", "-b", "main", "--object-format=sha256"});
    commit_file(other, "f.txt", "1\n2\n");
    write_file(other / "f.txt", "1\n3\n4\n");
    expect_whole_tree_counts("a SHA-256 repository", other, 1);
}

}  // namespace
}  // namespace kestrova::git_watcher
