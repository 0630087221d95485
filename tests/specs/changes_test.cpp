// Change proposals: the list with task counts, the library pages, reading one
// change, ticking a task and archiving.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "specs/changes.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace kestrova;
using namespace kestrova::specs;
namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// GoogleTest builds a new fixture object for each test, so every test starts with its own project
// folder and the changes one test writes do not show up in another's list.
class Changes : public ::testing::Test {
protected:
    fs::path project() const { return tmp_.path(); }
    fs::path change(const std::string& name) const { return project() / "openspec/changes" / name; }
    // `rel` is relative to the project root. Tests pass nested paths without creating the folders
    // first, so they count on write_file to make the parents.
    void write(const std::string& rel, std::string_view text) { write_file(project() / rel, text); }
    // Sets a path's modification time to `seconds` after the epoch.
    static void touch(const fs::path& p, std::int64_t seconds) {
        // The file clock may count from another epoch than the system clock. Without from_sys,
        // `seconds` would not mean seconds since 1970.
        fs::last_write_time(
            p, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{seconds}}));
    }

private:
    test::TempDir tmp_;
};

// In the first text a, c and the bare `- [ ]` line count along with b, while `* [ ] d` does not: 2
// done of 4. The same lines with CRLF endings must give the same numbers. The fenced row shows
// that code blocks are not skipped and that no blank is needed after the box.
TEST(TaskCheckboxes, CountsOnlyTheThreeBoxesAfterBlanksAndTabs) {
    struct Case {
        std::string text;
        std::uint32_t done, total;
    } cases[] = {
        {"- [x] a\n  - [ ] b\n\t- [X] c\n* [ ] d\n- [ ]\n", 2, 4},
        {"- [x] a\r\n  - [ ] b\r\n\t- [X] c\r\n* [ ] d\r\n- [ ]\r\n", 2, 4},
        {"- [\n-[x] a\n- [ x] b\n1. [x] c\n> - [x] quoted\n\xC2\xA0- [x] nbsp\n", 0, 0},
        {"```\n- [x]done\n```", 1, 1},
        {"", 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(count_task_checkboxes(c.text), std::make_pair(c.done, c.total)) << c.text;
}

TEST_F(Changes, ListHoldsActiveThenArchivedEachNewestFirst) {
    write("openspec/changes/old/tasks.md", "- [x] a\n- [ ] b\n");
    write("openspec/changes/new/proposal.md", "p");
    write("openspec/changes/specs-only/specs/auth/spec.md", "s");
    // The expected list leaves out this folder, the one whose capability folder holds no spec.md,
    // and the archive folder itself: a change needs a proposal, a tasks.md entry or a spec file.
    write("openspec/changes/not-a-change/notes.md", "n");
    fs::create_directories(change("empty-specs/specs/auth"));
    write("openspec/changes/bad-utf8/tasks.md", "- [x] \xFF\n");
    write("openspec/changes/archive/proposal.md", "the archive folder itself is no change");
    write("openspec/changes/archive/2025-01-02-add-login/tasks.md", "- [X] done\n");
    write("openspec/changes/tasks-folder/proposal.md", "p");
    fs::create_directories(change("tasks-folder/tasks.md"));
    // The times are set after all the writes, because creating an entry in a folder renews that
    // folder's own time. The archived change gets the newest time of all and still has to come
    // last.
    touch(change("old/tasks.md"), 1000);
    touch(change("new"), 3000);
    touch(change("specs-only"), 2000);
    touch(change("bad-utf8/tasks.md"), 500);
    touch(change("tasks-folder"), 100);
    touch(change("archive/2025-01-02-add-login/tasks.md"), 9000);

    auto list = scan_changes_blocking(project());
    std::vector<std::string> names;
    for (const auto& c : list) names.push_back(c.name + "/" + c.status);
    EXPECT_EQ(names, (std::vector<std::string>{"new/active", "specs-only/active", "old/active", "bad-utf8/active",
                                               "tasks-folder/active", "2025-01-02-add-login/archived"}));
    EXPECT_EQ(std::make_pair(list[2].completed, list[2].total), std::make_pair(1u, 2u));
    // 1000 seconds are 16 minutes and 40 seconds. The value comes from tasks.md: the change folder
    // was made just now and would give the present time.
    EXPECT_EQ(list[2].modified_at, "1970-01-01T00:16:40+00:00");
    // The file holds a ticked box, but its invalid UTF-8 makes the counts 0 of 0 instead of 1 of
    // 1, and the change stays in the list.
    EXPECT_EQ(std::make_pair(list[3].completed, list[3].total), std::make_pair(0u, 0u));
    EXPECT_EQ(list[3].modified_at, "1970-01-01T00:08:20+00:00");  // the unreadable tasks.md still gives the time
    EXPECT_EQ(list[4].modified_at, "1970-01-01T00:01:40+00:00");  // a tasks.md folder: the change's own time
    EXPECT_EQ(list[5].completed, 1u);

    EXPECT_TRUE(scan_changes_blocking(project() / "nothing-here").empty());
    // The search finds a part of the name and ignores case; an empty search text keeps the whole
    // list.
    auto found = filter_by_name(list, std::string("LOGIN"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "2025-01-02-add-login");
    EXPECT_EQ(filter_by_name(list, std::string("")).size(), list.size());
}

// The fraction grows in groups of three digits: none for 0 ns, three for half a second, six for
// 1000 ns and nine for 7 ns.
TEST(ModifiedTime, FractionIsShortestExact) {
    test::TempDir tmp;
    auto file = tmp.path() / "f";
    write_file(file, "");
    struct Case {
        long nanos;
        const char* text;
    } cases[] = {{0, "2001-09-09T01:46:40+00:00"},
                 {500'000'000, "2001-09-09T01:46:40.500+00:00"},
                 {1'000, "2001-09-09T01:46:40.000001+00:00"},
                 {7, "2001-09-09T01:46:40.000000007+00:00"}};
    for (const auto& c : cases) {
        // utimensat takes the access time first and the modification time second. It sets
        // nanoseconds, which the fixture's touch() cannot, as that takes whole seconds.
        timespec times[2] = {{1'000'000'000, c.nanos}, {1'000'000'000, c.nanos}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        EXPECT_EQ(modified_time_text(file), c.text);
    }
    EXPECT_EQ(modified_time_text(tmp.path() / "missing"), "");
}

TEST_F(Changes, LibraryPagesAfterTheSearch) {
    for (int i = 0; i < 30; ++i) {
        auto name = "cap" + std::to_string(100 + i);
        write("openspec/specs/" + name + "/spec.md", "s");
        // Times rise with the number, so cap129 is the newest and heads the library.
        touch(project() / "openspec/specs" / name / "spec.md", 1000 + i);
    }
    // A loose file, a folder without spec.md and a folder that is itself named spec.md are no
    // capabilities, so the size below stays at exactly 30.
    write("openspec/specs/loose.md", "not a capability");
    fs::create_directories(project() / "openspec/specs/no-spec");
    fs::create_directories(project() / "openspec/specs/spec-folder/spec.md");
    auto library = scan_library_blocking(project());
    ASSERT_EQ(library.size(), 30u);
    EXPECT_EQ(library.front().name, "cap129");

    // With 25 items on a page by default, page 2 starts at the 26th newest, cap104, and holds the
    // last 5. Page 3 is empty but keeps its number. Zeros are raised to 1, while a size of 1000 is
    // not lowered.
    struct Case {
        std::optional<std::uint32_t> page, per_page;
        std::size_t items;
        std::uint32_t page_in_effect, size_in_effect;
        const char* first;
    } cases[] = {
        {std::nullopt, std::nullopt, 25, 1, 25, "cap129"},
        {2, std::nullopt, 5, 2, 25, "cap104"},
        {3, std::nullopt, 0, 3, 25, nullptr},
        {0, 0, 1, 1, 1, "cap129"},
        {std::nullopt, 1000, 30, 1, 1000, "cap129"},
        {4294967295u, 4294967295u, 0, 4294967295u, 4294967295u, nullptr},
    };
    // The last row guards the offset, (page - 1) * per_page. In 32 bits that product would wrap
    // round to 2 and wrongly return items from the third one on.
    for (const auto& c : cases) {
        auto page = library_page(library, c.page, c.per_page);
        EXPECT_EQ(page.total, 30u);
        EXPECT_EQ(page.items.size(), c.items);
        EXPECT_EQ(page.page, c.page_in_effect);
        EXPECT_EQ(page.per_page, c.size_in_effect);
        // EXPECT_EQ on the size lets the test go on after a failure, so front() needs its own
        // check for an empty page. A null `first` marks rows that expect no items.
        if (c.first && !page.items.empty()) {
            EXPECT_EQ(page.items.front().name, c.first);
        }
    }
    // cap110 to cap119 match. The total counts the matches before paging, the items only those on
    // the page.
    auto searched = library_page(filter_by_name(library, std::string("CAP11")), std::nullopt, 3);
    EXPECT_EQ(searched.total, 10u);
    EXPECT_EQ(searched.items.size(), 3u);
}

TEST_F(Changes, ReadJoinsThePresentTextsIntoOneView) {
    write("openspec/changes/c/proposal.md", "P\n");
    // Invalid UTF-8 makes the design count as absent; the rest of the change is still read.
    write("openspec/changes/c/design.md", "\xFF bad");
    write("openspec/changes/c/tasks.md", "T");
    // Written before Alpha, so the order expected below cannot come from the order of creation.
    write("openspec/changes/c/specs/beta/spec.md", "S1");
    write("openspec/changes/c/specs/Alpha/spec.md", "S0");
    write("openspec/changes/c/specs/empty/spec.md", "");
    fs::create_directories(change("c/specs/none"));
    write("openspec/changes/c/specs/loose.md", "x");
    // The active change must win over an archived folder of the same name.
    write("openspec/changes/archive/c/proposal.md", "archived twin");
    write("openspec/changes/archive/2025-03-07-x/tasks.md", "only tasks");

    auto c = read_change_blocking(project(), "c");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->proposal, "P\n");
    EXPECT_FALSE(c->design);
    EXPECT_EQ(c->specs, "## Alpha\n\nS0\n\n---\n\n## beta\n\nS1");
    // The proposal keeps its own final newline, so three line breaks precede the first rule. The
    // missing design leaves neither a heading nor a rule.
    EXPECT_EQ(c->markdown,
              "# Proposal\n\nP\n\n\n---\n\n# Specs\n\n## Alpha\n\nS0\n\n---\n\n## beta\n\nS1\n\n---\n\n# Tasks\n\nT");

    auto archived = read_change_blocking(project(), "2025-03-07-x");
    ASSERT_TRUE(archived);
    EXPECT_EQ(archived->markdown, "# Tasks\n\nonly tasks");
    // Names that could lead out of the changes folder get the same answer as a plain name that
    // does not exist.
    for (auto bad : {"..", ".", "a/b", "a\\b", "c:", "missing"})
        EXPECT_EQ(read_change_blocking(project(), bad).error(), (SpecError{404, "Change not found"})) << bad;
}

TEST_F(Changes, ToggleRewritesOnlyTheBoxOfTheChosenLine) {
    // Indexes count the recognised boxes, not lines: `* [ ] b` has none, so index 1 is the `done`
    // line and index 2 the `tight` one. The byte order mark, the CRLF endings and the blank last
    // line must survive.
    const std::string before =
        "\xEF\xBB\xBF# Tasks\r\n  - [ ] Write the parser\r\n* [ ] b\r\n\t- [X] done\r\n- [x]tight\r\n\r\n";
    write("openspec/changes/c/tasks.md", before);
    ::chmod((change("c") / "tasks.md").c_str(), 0640);

    ASSERT_TRUE(toggle_task_blocking(project(), "c", 0, true));
    ASSERT_TRUE(toggle_task_blocking(project(), "c", 1, false));
    // This box is already ticked, so the call succeeds and changes nothing.
    ASSERT_TRUE(toggle_task_blocking(project(), "c", 2, true));
    std::string expected = before;
    expected.replace(expected.find("- [ ] Write"), 5, "- [x]");
    expected.replace(expected.find("- [X] done"), 5, "- [ ]");
    EXPECT_EQ(read_file(change("c") / "tasks.md"), expected);
    // The mode set above must survive the rewrite, which a new file with default permissions in
    // its place would fail.
    EXPECT_EQ(fs::status(change("c") / "tasks.md").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // Three boxes give indexes 0 to 2, so 3 is the first one out of range; the file must stay as
    // it was.
    EXPECT_EQ(toggle_task_blocking(project(), "c", 3, true).error(), (SpecError{400, "Task index 3 not found"}));
    EXPECT_EQ(read_file(change("c") / "tasks.md"), expected);
    EXPECT_EQ(toggle_task_blocking(project(), "..", 0, true).error(), (SpecError{400, "Change not found"}));
    fs::create_directories(change("folder/tasks.md"));
    EXPECT_EQ(toggle_task_blocking(project(), "folder", 0, true).error(), (SpecError{400, "tasks.md not found"}));
    // Listing tolerates such a file, but toggling refuses it.
    write("openspec/changes/bad/tasks.md", "- [ ] \xFF\n");
    EXPECT_EQ(toggle_task_blocking(project(), "bad", 0, true).error(),
              (SpecError{400, "stream did not contain valid UTF-8"}));
    write("openspec/changes/archive/2025-01-01-old/tasks.md", "- [ ] a");
    // Archived changes can be toggled too, and a file without a final newline does not gain one.
    ASSERT_TRUE(toggle_task_blocking(project(), "2025-01-01-old", 0, true));
    EXPECT_EQ(read_file(change("archive/2025-01-01-old/tasks.md")), "- [x] a");
}

TEST_F(Changes, ArchiveMovesUnderTheDateAndNeverReplaces) {
    write("openspec/changes/add-login/proposal.md", "p");
    ASSERT_TRUE(archive_change_blocking(project(), "add-login", "2025-03-07"));
    EXPECT_TRUE(fs::exists(change("archive/2025-03-07-add-login/proposal.md")));
    EXPECT_FALSE(fs::exists(change("add-login")));
    // One error covers a change that has already moved, the dated name of an archived one and
    // names that are not a single folder name.
    const SpecError gone{400, "Change not found or already archived"};
    EXPECT_EQ(archive_change_blocking(project(), "add-login", "2025-03-07").error(), gone);
    EXPECT_EQ(archive_change_blocking(project(), "2025-03-07-add-login", "2025-03-07").error(), gone);
    for (auto bad : {"..", ".", "a/b", "a\\b", "a:b", ""})
        EXPECT_EQ(archive_change_blocking(project(), bad, "2025-03-07").error(), gone) << bad;

    // Even an empty folder of the archive name stays, and the change stays active.
    write("openspec/changes/again/tasks.md", "t");
    // A plain POSIX rename replaces an empty target folder without an error, so this case shows
    // that the move checks for the target itself.
    fs::create_directories(change("archive/2025-03-08-again"));
    auto clash = archive_change_blocking(project(), "again", "2025-03-08");
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().status, 400u);
    // 17 is EEXIST on Linux.
    EXPECT_NE(clash.error().message.find("(os error 17)"), std::string::npos) << clash.error().message;
    EXPECT_TRUE(fs::exists(change("again/tasks.md")));
}

TEST_F(Changes, ArchiveFolderThatIsAFileIsAnIoError) {
    write("openspec/changes/c/proposal.md", "p");
    // A file stands where the archive folder belongs, so the move cannot take place. Which error
    // number results is left open, but the change must stay where it was.
    write("openspec/changes/archive", "a file");
    auto r = archive_change_blocking(project(), "c", "2025-01-01");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("(os error "), std::string::npos);
    EXPECT_TRUE(fs::exists(change("c/proposal.md")));
}

}  // namespace
