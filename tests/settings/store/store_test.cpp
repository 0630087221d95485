/*
 * Runs the loading, saving and sharing of the settings document against real files in temporary
 * folders. The loading tests write a raw text, call load_settings and check the returned document,
 * and many of them also check the names left in the folder, so that a file renamed on the side is
 * noticed. The saving tests use save_settings directly, or go through a SettingsHandle: a
 * coroutine takes the write access, changes the document, copies it, unlocks and then saves the
 * copy. The commit test changes the copy instead and keeps the access until the save is done.
 * Expected failures are compared by status and text.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "settings/read.hpp"
#include "settings/store.hpp"
#include "settings/write.hpp"
#include "support/io_threads.hpp"
#include "support/log_capture.hpp"
#include "support/pattern.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::settings {
namespace {

using test::LogCapture;
using test::read_file;
using test::TempDir;
using test::write_file;

// Sorted because directory iteration has no defined order; without it the comparisons of whole
// lists would depend on the file system. Subfolders and links are listed by name but not entered.
// A missing folder makes the iterator throw, which fails the calling test.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps the nine permission bits and drops the file type, so a regular file with mode 0100600
// gives 0600. The struct starts zeroed, so a path that stat cannot reach gives 0 and the caller's
// comparison fails.
unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(LoadSettings, NoFileGivesTheDefaultDocumentAndWritesNothing) {
    TempDir dir;
    auto file = dir / "kestrova" / "settings.json";
    EXPECT_EQ(load_settings(file).value(), default_settings());
    // Checks the parent folder, not just the file: a load that prepared the configuration folder
    // would fail here.
    EXPECT_FALSE(std::filesystem::exists(dir / "kestrova"));
}

TEST(LoadSettings, UnusableFilesAreMovedAsideNotOverwritten) {
    // Covers valid JSON of the wrong shape, a field of the wrong type, an object cut off in the
    // middle and bytes that are not UTF-8. An array is not refused as such, since a test below
    // loads one with four nulls.
    const std::string cases[] = {"[]", "3", "null", "{\"tabDelayMs\": \"fast\"}", "{\"projects\": [", "\xff\xfe{}", ""};
    for (const auto& text : cases) {
        TempDir dir;
        auto file = dir / "settings.json";
        write_file(file, text);
        // Lives for one round of the loop, so the single message expected below belongs to this
        // load.
        LogCapture log;
        EXPECT_EQ(load_settings(file).value(), default_settings()) << text;
        ASSERT_EQ(log.all().size(), 1u) << text;
        auto message = log.all()[0];
        auto names = names_in(dir.path());
        ASSERT_EQ(names.size(), 1u) << text;
        // The time in the name is matched by its shape, eight digits, T, six digits and Z, because
        // the clock is not fixed here.
        EXPECT_TRUE(test::matches(names[0], R"(settings\.json\.corrupt-\d{8}T\d{6}Z)")) << names[0];
        // The set-aside file keeps its exact bytes, so its owner can still repair it or copy from
        // it.
        EXPECT_EQ(read_file(dir / names[0]), text);
        EXPECT_NE(message.find("Warning: " + file.string() + " could not be read"), std::string::npos) << message;
        EXPECT_NE(message.find(names[0]), std::string::npos) << message;
    }
}

// Only a file that reads but does not parse is set aside; one that cannot be
// read stays where it is and the error says why.
TEST(LoadSettings, AFileThatCannotBeReadIsAnErrorAndStaysUntouched) {
    // The label goes into the failure output, make puts the unreadable entry at the path it is
    // given, and reason is the end of the expected message.
    struct Case {
        std::string label;
        std::function<void(const std::filesystem::path&)> make;
        std::string reason;
    };
    // Opening a FIFO for reading normally blocks until a writer appears, so a load that simply
    // opened the path would hang this test. The ASSERT_EQ in the second lambda leaves just that
    // lambda, which works because it returns void.
    const std::vector<Case> cases = {
        {"a folder", [](const auto& p) { std::filesystem::create_directory(p); }, "Is a directory (os error 21)"},
        {"a FIFO", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        auto file = dir / "settings.json";
        c.make(file);
        auto loaded = load_settings(file);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(),
                  (SettingsError{500, "Failed to read settings file " + file.string() + ": " + c.reason}));
        // One entry under the old name means that it was neither moved aside nor joined by a new
        // file.
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
    }
}

TEST(RemoveStaleSaveFiles, RemovesOnlyWhatAnInterruptedSaveLeft) {
    TempDir dir;
    auto file = dir / "settings.json";
    write_file(file, "{}");
    // Both names have six letters or digits after ".tmp-", which is the form that gets removed.
    for (const char* name : {"settings.json.tmp-Ab12Cd", "settings.json.tmp-zzzzzz"})
        write_file(dir / name, "{\"sessionSecret\": \"s\"}");
    // Near misses that have to stay: five characters after the dash, no dash part, another file's
    // name in front, seven characters, and a dot among the six.
    for (const char* name : {"settings.json.tmp-notes", "settings.json.tmp", "other.json.tmp-Ab12Cd",
                             "settings.json.tmp-Ab12Cd7", "settings.json.tmp-Ab.2Cd"})
        write_file(dir / name, "mine");
    // "Folder" has six letters, so the name fits the pattern and the entry is kept because of its
    // type.
    std::filesystem::create_directory(dir / "settings.json.tmp-Folder");
    write_file(dir / "target", "kept");
    // "LinkAb" fits the pattern as well. The link stays, and so does the file it points to.
    std::filesystem::create_symlink(dir / "target", dir / "settings.json.tmp-LinkAb");

    remove_stale_save_files(file);
    EXPECT_EQ(
        names_in(dir.path()),
        (std::vector<std::string>{"other.json.tmp-Ab12Cd", "settings.json", "settings.json.tmp",
                                  "settings.json.tmp-Ab.2Cd", "settings.json.tmp-Ab12Cd7", "settings.json.tmp-Folder",
                                  "settings.json.tmp-LinkAb", "settings.json.tmp-notes", "target"}));
}

TEST(LoadSettings, ReadsWhatTheFileHolds) {
    TempDir dir;
    auto file = dir / "settings.json";
    // Four nulls in array form: the four optional commands absent, the rest at their missing-key values.
    write_file(file, "[null, null, null, null]");
    auto from_array = load_settings(file).value();
    EXPECT_FALSE(from_array.terminalShell);
    EXPECT_EQ(from_array.tabDelayMs, 100u);
    EXPECT_TRUE(from_array.chatAgentsSeeded);  // seeded while loading

    // A key given twice keeps its last value; an unknown key is read past and dropped by the next save.
    write_file(file, R"({"chatAgentsSeeded": true, "tabDelayMs": 1, "futureKey": {"a": 1}, "tabDelayMs": 7,
                         "messagingBridges": [{"x": 1}]})");
    auto doc = load_settings(file).value();
    EXPECT_EQ(doc.tabDelayMs, 7u);
    ASSERT_TRUE(save_settings(doc, file));
    auto text = read_file(file);
    EXPECT_EQ(text.find("futureKey"), std::string::npos);
    EXPECT_EQ(text.find("messagingBridges"), std::string::npos);
    // The save leaves messagingBridges out, so the reloaded document has none. Clearing them here
    // makes the two comparable.
    doc.messagingBridges.clear();
    EXPECT_EQ(load_settings(file).value(), doc);
}

TEST(LoadSettings, MigrationsSaveAtOnce) {
    TempDir dir;
    auto file = dir / "settings.json";
    // Three migrations meet in one file: orchestrator keys to drop, agents to seed because
    // chatAgentsSeeded is absent, and a claw whose single schedule moves into a list.
    write_file(file, R"({
        "orchestratorVisible": true,
        "orchestrator": {"x": 1},
        "agents": [{"id": "claude-acp", "name": "Mine", "command": "my-claude"}],
        "claws": [{"id": "c1", "name": "Claw", "agentId": "a", "projectId": "p", "createdAt": "2024-01-01",
                   "schedule": "0 9 * * *", "cronPayload": "report"}]
    })");
    LogCapture log;
    auto doc = load_settings(file).value();
    // The whole log is compared, so seeding and the schedule conversion must not log anything. The
    // keys are named in another order than the file has them.
    EXPECT_EQ(log.all(),
              std::vector<std::string>{"Removed legacy orchestrator settings: orchestrator, orchestratorVisible"});
    ASSERT_EQ(doc.agents.size(), 2u);
    // Seeding keeps the user's claude-acp entry with its own command and adds the missing
    // auggie-acp behind it.
    EXPECT_EQ(doc.agents[0].command, "my-claude");
    EXPECT_EQ(doc.agents[1].id, "auggie-acp");
    EXPECT_TRUE(doc.chatAgentsSeeded);
    ASSERT_EQ(doc.claws.size(), 1u);
    // The old field is emptied once its value is in schedules, so the next load finds nothing to
    // convert.
    EXPECT_FALSE(doc.claws[0].schedule);
    ASSERT_EQ(doc.claws[0].schedules.size(), 1u);
    EXPECT_EQ(doc.claws[0].schedules[0].cron, "0 9 * * *");

    // The file was rewritten with the migrated document; loading it again changes nothing.
    auto text = read_file(file);
    EXPECT_EQ(text.find("orchestrator"), std::string::npos);
    EXPECT_EQ(text, write_settings_text(doc));
    // A second capture, begun after the first load, so that the message about the removed keys
    // does not count against the second load.
    LogCapture quiet;
    EXPECT_EQ(load_settings(file).value(), doc);
    EXPECT_EQ(quiet.all(), std::vector<std::string>{});
    EXPECT_EQ(read_file(file), text);
}

TEST(SaveSettings, WritesAPrivateFileAtomically) {
    TempDir dir;
    auto folder = dir / "deep" / "kestrova";
    auto file = folder / "settings.json";
    auto doc = default_settings();
    doc.accessKeyHash = "$argon2id$hash";
    ASSERT_TRUE(save_settings(doc, file));
    auto text = read_file(file);
    EXPECT_TRUE(text.starts_with("{\n  \"terminalShell\": null,")) << text.substr(0, 40);
    // The text ends at the closing brace, without a newline after it.
    EXPECT_TRUE(text.ends_with("}"));
    // The save goes through a temporary file in this folder. A leftover would show up as a second
    // name.
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"settings.json"});
    // The file can hold an access key hash, so group and others get no rights. The mode has to be
    // right on the temporary file or be set later, since a rename does not change it.
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(folder), 0700u);
    // The save created this outer folder too, and it must be as closed as the inner one.
    EXPECT_EQ(mode_of(dir / "deep"), 0700u);
}

TEST(SaveSettings, FailuresNameTheirStepAndKeepTheOldFile) {
    TempDir dir;
    // The configuration folder's place is taken by a file.
    write_file(dir / "blocked", "x");
    auto no_folder = save_settings(default_settings(), dir / "blocked" / "settings.json");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), (SettingsError{500, "Failed to create config dir: Not a directory (os error 20)"}));

    // A folder where the settings file goes: the rename fails and leaves no temporary file.
    std::filesystem::create_directories(dir / "kestrova" / "settings.json");
    // A file cannot be renamed over a folder, so this save gets as far as the rename before it
    // fails. The temporary file exists by then and has to be cleaned up.
    auto no_rename = save_settings(default_settings(), dir / "kestrova" / "settings.json");
    ASSERT_FALSE(no_rename);
    EXPECT_EQ(no_rename.error(), (SettingsError{500, "Failed to rename settings file: Is a directory (os error 21)"}));
    EXPECT_EQ(names_in(dir / "kestrova"), std::vector<std::string>{"settings.json"});
}

// Copies saved out of order: the file keeps the newest.
TEST(SaveSettingsAsync, AnOlderCopyNeverReplacesANewerOne) {
    TempDir dir;
    SettingsHandle handle(default_settings(), dir / "settings.json");
    auto outcome = test::run_task([&]() -> Task<std::pair<bool, bool>> {
        auto doc = co_await handle.write();
        doc->tabDelayMs = 1;
        // Both copies are taken during one write access, in the order of the changes: older holds
        // 1 and newer holds 2.
        auto older = doc.copy();
        doc->tabDelayMs = 2;
        auto newer = doc.copy();
        doc.unlock();
        // The newer copy goes first, so the file holds 2 when the older one arrives. Writing that
        // one as well would put 1 back.
        auto first = co_await save_settings_async(std::move(newer));
        auto second = co_await save_settings_async(std::move(older));
        co_return std::pair{first.has_value(), second.has_value()};
    });
    EXPECT_TRUE(outcome.first);
    // Saving an outdated copy counts as success although its content is not written, because the
    // file already holds a later state.
    EXPECT_TRUE(outcome.second);
    EXPECT_EQ(load_settings(dir / "settings.json").value().tabDelayMs, 2u);
}

TEST(SaveSettingsAsync, ManyWritersNeverLeaveAnOlderOrTornFile) {
    TempDir dir;
    const auto file = dir / "settings.json";
    SettingsHandle handle(default_settings(), file);
    // 16 writers with 25 changes make 400 projects, the number expected in memory at the end. A
    // lost update would make it smaller.
    constexpr int writers = 16, changes = 25;
    // The context runs until every writer and every save has finished (never
    // stopped early, so no blocking job outlives it).
    asio::io_context context;
    std::vector<std::future<int>> done;
    // w is captured by value so that each coroutine keeps its own number while the loop goes on.
    // Captures live in the closure and not in the coroutine frame, so the closure has to outlive
    // the coroutine.
    for (int w = 0; w < writers; ++w)
        done.push_back(test::spawn_future(context.get_executor(), [&, w]() -> Task<int> {
            int failures = 0;
            for (int i = 0; i < changes; ++i) {
                auto doc = co_await handle.write();
                SettingsProject p;
                // Writer 3 gives its fifth change the id "3-4", so ids do not collide between
                // writers.
                p.id = std::to_string(w) + "-" + std::to_string(i);
                p.path = "/p/" + p.id;
                p.name = p.id;
                doc->projects.push_back(p);
                auto copy = doc.copy();
                // Unlocking before the save lets other writers change and copy the document
                // meanwhile, so that saves can overlap and arrive out of order.
                doc.unlock();
                // Counted instead of asserted, because the ASSERT macros contain a plain return,
                // which a coroutine may not have.
                if (!co_await save_settings_async(std::move(copy))) ++failures;
            }
            co_return failures;
        }));
    std::vector<std::thread> threads;
    // The threads start after the coroutines are queued; run() returns at once when it finds no
    // work.
    for (int t = 0; t < 8; ++t) threads.emplace_back([&] { context.run(); });
    for (auto& t : threads) t.join();
    for (auto& d : done) EXPECT_EQ(d.get(), 0);
    // What read() yields is a temporary that lives to the end of this expression, long enough to
    // copy the whole document out.
    auto live = test::run_task([&]() -> Task<AppSettings> { co_return *co_await handle.read(); });
    EXPECT_EQ(live.projects.size(), std::size_t(writers * changes));
    // The file must end up with the copy that has all 400 projects, in whatever order the saves
    // ran. A torn file would not parse, and the load would return the defaults instead.
    EXPECT_EQ(load_settings(file).value(), live);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(SaveSettingsAsync, FailureIsStatus500WithTheSaveText) {
    TempDir dir;
    // A folder at the settings path makes the rename fail.
    std::filesystem::create_directories(dir / "settings.json");
    SettingsHandle handle(default_settings(), dir / "settings.json");
    auto error = test::run_task([&]() -> Task<SettingsError> {
        auto doc = co_await handle.write();
        doc->tabDelayMs = 9;
        auto copy = doc.copy();
        doc.unlock();
        auto saved = co_await save_settings_async(std::move(copy));
        // A save that succeeds gives a default SettingsError, so both outcomes come back as one
        // type and are checked after the task.
        co_return saved ? SettingsError{} : saved.error();
    });
    EXPECT_EQ(error.status, 500u);
    EXPECT_EQ(error.message, "Failed to rename settings file: Is a directory (os error 21)");
    // The change stays in memory.
    EXPECT_EQ(test::run_task([&]() -> Task<std::uint64_t> { co_return (co_await handle.read())->tabDelayMs; }), 9u);
}

TEST(SettingsHandle, CommitChangesNothingWhenTheSaveFails) {
    TempDir dir;
    SettingsHandle handle(default_settings(), dir / "settings.json");
    // The delay goes into the copy and not into the live document, so a failed save leaves nothing
    // to undo.
    auto commit = [&](std::uint64_t delay) {
        return test::run_task([&]() -> Task<bool> {
            auto doc = co_await handle.write();
            auto copy = doc.copy();
            copy.document().tabDelayMs = delay;
            co_return (co_await doc.commit(std::move(copy))).has_value();
        });
    };
    EXPECT_TRUE(commit(11));
    // Puts a folder in the place of the saved file, so that the second commit fails where the
    // first one succeeded.
    std::filesystem::remove(dir / "settings.json");
    std::filesystem::create_directory(dir / "settings.json");
    EXPECT_FALSE(commit(12));
    // Still 11 from the first commit. After an explicit unlock and save_settings_async, as in the
    // test before, the failed change would have stayed in memory.
    EXPECT_EQ(test::run_task([&]() -> Task<std::uint64_t> { co_return (co_await handle.read())->tabDelayMs; }), 11u);
}

TEST(GetProjectPath, FirstExactIdWins) {
    TempDir dir;
    auto doc = default_settings();
    auto project = [](std::string id, std::string path) {
        SettingsProject p;
        p.id = std::move(id);
        p.path = std::move(path);
        return p;
    };
    // Two projects share the id "a" and a third differs from them by case. The lookup follows list
    // order, so "a" gives /first, and "A" finds its own entry.
    doc.projects = {project("a", "/first"), project("A", "/upper"), project("a", "/second")};
    SettingsHandle handle(std::move(doc), dir / "settings.json");
    // The inner lambda hands over the task without awaiting it. The id is a by-value parameter of
    // lookup, so it lives until run_task returns.
    auto lookup = [&](std::string id) { return test::run_task([&]() { return get_project_path(handle, id); }); };
    EXPECT_EQ(lookup("a").value(), "/first");
    EXPECT_EQ(lookup("A").value(), "/upper");
    auto missing = lookup("b");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().status, 404u);
    EXPECT_EQ(missing.error().message, "Project not found");
}

TEST(LoadSettings, AnUnreadableGoalRecordIsSkippedNotTheDocument) {
    TempDir dir;
    auto file = dir / "settings.json";
    // The record "bad" lacks maxIterations and "good" has it, so one goal fails while the document
    // around it is sound.
    write_file(file, R"({"chatAgentsSeeded": true, "tabDelayMs": 7, "sessionGoals": {
        "bad": {"targetSessionId": "bad", "agentId": "a", "status": "active"},
        "good": {"targetSessionId": "good", "agentId": "a", "maxIterations": 3, "status": "failed",
                 "successCriteria": "tests pass"}}})");
    LogCapture log;
    auto doc = load_settings(file);
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_EQ(doc->tabDelayMs, 7u);
    EXPECT_FALSE(doc->sessionGoals.contains("bad"));
    ASSERT_TRUE(doc->sessionGoals.contains("good"));
    // The plain successCriteria text of the file arrives as the first entry of criteriaList.
    EXPECT_EQ(doc->sessionGoals.find("good")->second.criteriaList.at(0).text, "tests pass");
    // No corrupt- file appears: one bad goal does not cause the whole file to be set aside.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(log.with("skipping unreadable goal record 'bad'").size(), 1u);
    EXPECT_TRUE(log.contains("missing field `maxIterations`"));
}

}  // namespace
}  // namespace kestrova::settings
