// Rebases run against real repositories: the caller's todo list reaches git
// whatever the temporary folder is called.

#include <gtest/gtest.h>

#include "git/operations.hpp"
#include "git/rebase.hpp"
#include "support/git_repo.hpp"
#include "support/io_threads.hpp"
#include "support/scoped_env.hpp"

namespace kestrova::git {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::commit_file;
using test::git;
using test::run_task;

std::vector<TodoEntry> picks(std::size_t count, const std::string& hash = "abc123") {
    return std::vector<TodoEntry>(count, TodoEntry{"pick", hash});
}

TEST(InteractivePlan, RefusalsComeInTheirOrder) {
    const std::string h64(64, 'f');
    struct Case {
        RebasePlan plan;
        std::vector<TodoEntry> entries;
        std::optional<std::string> refusal;
    };
    // The lists of 600 entries are too long as well, which shows that the refs are checked before
    // the count, and the count before the hashes. A ref is refused only when its first character
    // is a dash, so "a-b", " -c" and an empty one pass. A hash may have 64 hex digits but not 65,
    // and even a dropped entry has its hash checked.
    const std::vector<Case> cases{
        {{"-x", "-y", false}, picks(600), "Invalid upstream ref"},
        {{"main", "-y", false}, picks(600), "Invalid onto ref"},
        {{"main", std::nullopt, false}, picks(501), "Too many entries (max 500)"},
        {{"main", std::nullopt, false}, picks(500), std::nullopt},
        {{"", "", false}, {}, std::nullopt},
        {{"a-b", " -c", false}, picks(1, h64), std::nullopt},
        {{"main", std::nullopt, false}, picks(1, "ABCDEF09"), std::nullopt},
        {{"main", std::nullopt, false}, picks(1, h64 + "f"), "Invalid commit hash"},
        {{"main", std::nullopt, false}, picks(1, ""), "Invalid commit hash"},
        {{"main", std::nullopt, false}, picks(1, "abcg"), "Invalid commit hash"},
        {{"main", std::nullopt, false}, {{"pick", "abc"}, {"drop", "--exec=x"}}, "Invalid commit hash"},
    };
    for (const Case& c : cases) {
        auto refused = refuse_interactive_plan(c.plan, c.entries);
        // An accepted plan becomes an empty optional, so one comparison covers both outcomes.
        EXPECT_EQ(refused ? std::optional(refused->message) : std::nullopt, c.refusal) << c.plan.upstream;
        if (refused) {
            EXPECT_EQ(refused->status, 400u);
        }
    }
}

TEST(InteractivePlan, TodoListAndEditorScript) {
    EXPECT_EQ(todo_text({{"pick", "a1b2c3"}, {"squash", "d4e5f6"}}), "pick a1b2c3\nsquash d4e5f6\n");
    // An empty list still gives one newline, not an empty text.
    EXPECT_EQ(todo_text({}), "\n");
    // Nothing can be escaped inside single quotes, so each quote closes the text, adds an escaped
    // quote and opens it again.
    EXPECT_EQ(sh_quoted("it's a b"), R"('it'\''s a b')");
    EXPECT_EQ(sequence_editor_script("/tmp/x y/todo"), "#!/bin/sh\nexec cp -- '/tmp/x y/todo' \"$1\"\n");
}

TEST(RebaseEntries, ParsingKeepsTheFirst500LinesAndSkipsShortOnes) {
    // The length argument keeps the NULs in the text. Only the first three NULs split a line, so
    // the date keeps "d1", the fourth NUL and "extra", 8 bytes in all. The subject keeps its
    // blanks, and the carriage return is removed.
    const std::string output(" \nh1\0 subject \0Ann\0d1\0extra\r\nshort\0line\n\n", 37);
    auto entries = parse_rebase_entries(output);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], (RebaseEntry{"h1", " subject ", "Ann", std::string("d1\0extra", 8)}));

    std::string many;
    // The limit applies to lines read, not entries kept: of the first 500 lines one is too short,
    // which leaves 499.
    for (int i = 0; i < 600; ++i) many += (i == 0 ? std::string("skipped") : std::string("h\0s\0a\0d", 7)) + "\n";
    EXPECT_EQ(parse_rebase_entries(many).size(), 499u) << "the short first line still counts toward the 500";
}

// A repository on "main" with three commits over the base, and a topic branch.
class RebaseRepo : public ::testing::Test {
protected:
    RebaseRepo() {
        test::init_repo(repo_);
        commit_file(repo_, "base.txt", "base\n", "base");
        commit_file(repo_, "one.txt", "1\n", "one");
        commit_file(repo_, "two.txt", "2\n", "two");
        commit_file(repo_, "three.txt", "3\n", "three");
    }
    // A full SHA-1 has 40 digits, and the cut drops the newline that git prints after it.
    std::string hash(const std::string& rev) { return std::string(git(repo_, {"rev-parse", rev}).substr(0, 40)); }
    // Lists the newest first, and needs the tag "base", which each test sets before calling it.
    std::string subjects() { return git(repo_, {"log", "--format=%s", "base..HEAD"}); }

    test::TempDir tmp_;
    // Must stay below tmp_, because members are initialised in order of declaration and this one
    // uses its path.
    fs::path repo_ = tmp_.path() / "repo";
};

TEST_F(RebaseRepo, InteractiveRebaseReordersSquashesAndDropsEvenFromAQuotedTempFolder) {
    // The tag stays on the commit under the three later ones, while HEAD~3 would mean another
    // commit once the rebase has run.
    git(repo_, {"tag", "base", "HEAD~3"});
    // The quote, the blanks and the dollar sign would each break a shell command that used the
    // path without quoting.
    const fs::path odd_tmp = tmp_.path() / "it's a $dir";
    fs::create_directories(odd_tmp);
    // Has to be set before the rebase starts, as its temporary files are created in this folder.
    test::ScopedEnv env("TMPDIR", odd_tmp.string());
    // Replays "three", then "one", and folds "two" into "one". A fixup drops its own message, so
    // two commits remain and the last one holds both one.txt and two.txt.
    const std::vector<TodoEntry> todo{{"pick", hash("HEAD")}, {"pick", hash("HEAD~2")}, {"fixup", hash("HEAD~1")}};
    auto outcome = run_task([&] {
        return interactive_rebase(repo_, RebasePlan{"base", std::nullopt, false}, todo, 60s);
    });
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(*outcome, (OperationResult{true, {}}));
    EXPECT_EQ(subjects(), "one\nthree\n");
    EXPECT_EQ(git(repo_, {"show", "--format=", "--name-only", "HEAD"}), "one.txt\ntwo.txt\n");
    EXPECT_TRUE(fs::is_empty(odd_tmp)) << "the todo files are removed";
}

TEST_F(RebaseRepo, InteractiveRebaseStopsAtEditAndOnConflicts) {
    git(repo_, {"tag", "base", "HEAD~3"});
    // Keeps the original order and pauses after "two", so "three" is still to be replayed when the
    // call returns.
    const std::vector<TodoEntry> edit{{"pick", hash("HEAD~2")}, {"edit", hash("HEAD~1")}, {"pick", hash("HEAD")}};
    auto stopped = run_task([&] {
        return interactive_rebase(repo_, RebasePlan{"base", std::nullopt, false}, edit, 60s);
    });
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->success) << "git exits 0 when it stops at an edit";
    EXPECT_TRUE(fs::exists(repo_ / ".git" / "rebase-merge"));
    // Finishes the paused rebase, which the second half of the test needs before it can commit and
    // start another.
    auto continued = run_task([&] { return continue_rebase(repo_, false); });
    ASSERT_TRUE(continued);
    EXPECT_EQ(subjects(), "three\ntwo\none\n");

    // "four" changes one.txt, which does not exist yet when it is replayed first.
    commit_file(repo_, "one.txt", "changed\n", "four");
    // With "four" on top, HEAD~3 is "one". Replaying "four" first changes a file that the base
    // does not have, so git stops there.
    const std::vector<TodoEntry> reorder{{"pick", hash("HEAD")}, {"pick", hash("HEAD~3")}};
    auto conflicted = run_task([&] {
        return interactive_rebase(repo_, RebasePlan{"base", std::nullopt, false}, reorder, 60s);
    });
    // A conflict is a normal outcome with success set to false and the files listed; the error
    // side stays unused.
    ASSERT_TRUE(conflicted) << conflicted.error().message;
    EXPECT_EQ(*conflicted, (OperationResult{false, {"one.txt"}}));
}

}  // namespace
}  // namespace kestrova::git
