/*
 * Takes claws through starts, triggers, crashes, stops, races, cron firings and history records,
 * with real agent processes behind them. Each test builds its own ClawHarness, adds definitions
 * before starting them, and judges the outcome from answers, status words, process ids and the
 * files in the history folder. The work goes on in pool threads, so a change that may come after a
 * call returns is awaited with wait_status or eventually before it is asserted.
 */
#include <fstream>
#include <future>
#include <sstream>

#include "harness.hpp"
#include "support/log_capture.hpp"
#include "support/process_probe.hpp"

namespace kestrova::claws::test {
namespace {

// A file that cannot be opened gives an empty string, so the content checks of the caller fail
// instead of this function.
std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ClawManager, AnswersTriggersInOrderAndRecordsHistory) {
    ClawHarness h;
    auto definition = h.claw("c1");
    definition.skill = "review";
    h.add_claw(definition);

    // A definition alone has no status; the manager keeps a record of a claw from its first start.
    // That is why a trigger here reports "not found", while a dead claw reports "not running".
    EXPECT_FALSE(h.status("c1"));
    EXPECT_EQ(h.trigger("c1", "x").error().message(), "Claw not found");
    ASSERT_TRUE(h.start("c1"));
    ASSERT_TRUE(h.wait_status("c1", "idle"));
    // Booting does not load the skill. The flag is expected to turn true after the first request
    // has carried it to the agent.
    EXPECT_FALSE(h.status("c1")->bootSkillLoaded);
    EXPECT_EQ(h.start("c1").error().message(), "Claw is already running");

    // The first request after a start invokes the skill; later ones go as they are.
    auto first = h.trigger("c1", "check the build");
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE(first->success);
    EXPECT_EQ(first->response, "echo:/claw review check the build");
    EXPECT_EQ(first->source, "api");
    EXPECT_EQ(first->request_id.size(), 36u);
    auto second = h.trigger("c1", "again");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->response, "echo:again");
    EXPECT_NE(first->request_id, second->request_id);
    EXPECT_TRUE(h.status("c1")->bootSkillLoaded);
    // The answer may reach the caller before the claw reports idle again, so this has to wait.
    EXPECT_TRUE(h.wait_status("c1", "idle"));
    EXPECT_TRUE(h.status("c1")->lastActivity.has_value());

    auto files = h.history_files("claw-c1");
    ASSERT_EQ(files.size(), 2u);
    std::string text = read_file(files[0]);
    // File names need not sort in the order of the requests, so the record is picked by its
    // request id.
    if (text.find(first->request_id) == std::string::npos) text = read_file(files[1]);
    EXPECT_NE(text.find("claw: \"Claw c1\"\nsource: \"api\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("request_id: \"" + first->request_id + "\"\n---\n\n## User\n"), std::string::npos) << text;
    // The record keeps the payload as the caller sent it; the skill prefix shows up only in the
    // echo, which repeats what the agent received.
    EXPECT_NE(text.find("\n\ncheck the build\n\n## Assistant\n<!-- "), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\n\necho:/claw review check the build\n")) << text;
}

TEST(ClawManager, SlashPayloadNamesTheSkillOfTheFirstRequest) {
    struct Case {
        std::string payload;
        std::string first_prompt;
        std::string second_prompt;  // of the payload "next"
    };
    // In "//deploy   now please" the slashes go, the first word replaces the configured skill
    // "review", and the run of spaces shrinks to one. "/status" has no argument, so it passes
    // unchanged and leaves the skill for the next request.
    const std::vector<Case> cases = {
        {"//deploy   now please", "/claw deploy now please", "next"},
        {"/status", "/status", "/claw review next"},  // no space: the next request is still the first
        {"plain", "/claw review plain", "next"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        // A fresh harness per case, because being the first request is a state that the claw loses
        // once it is used.
        ClawHarness h;
        auto definition = h.claw("c1");
        definition.skill = "review";
        h.add_claw(definition);
        ASSERT_TRUE(h.start("c1"));
        EXPECT_EQ(h.trigger("c1", c.payload)->response, "echo:" + c.first_prompt);
        EXPECT_EQ(h.trigger("c1", "next")->response, "echo:" + c.second_prompt);
    }
}

TEST(ClawManager, OutcomesOfTheAgentsTurn) {
    struct Case {
        std::string prompt;
        bool success;
        std::string response;
    };
    // A turn that ends without text is a success with an empty response. A turn the agent refuses
    // still returns a ClawResponse, with success false, and not a ClawError.
    const std::vector<Case> cases = {
        {"silent", true, ""},
        {"fail", false, "ACP error: model overloaded"},
    };
    ClawHarness h;
    h.add_claw(h.claw("c1"));
    ASSERT_TRUE(h.start("c1"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt);
        auto answer = h.trigger("c1", c.prompt);
        ASSERT_TRUE(answer) << answer.error().message();
        EXPECT_EQ(answer->success, c.success);
        EXPECT_EQ(answer->response, c.response);
    }
    // A failed turn is no crash: the claw goes on with the same agent.
    EXPECT_TRUE(h.wait_status("c1", "idle"));
    EXPECT_EQ(h.status("c1")->errorCount, 0u);
    EXPECT_EQ(h.trigger("c1", "hi")->response, "echo:hi");
    // One process id for three requests shows that the failed turn caused no restart.
    EXPECT_EQ(h.agent_pids().size(), 1u);
    auto files = h.history_files("claw-c1");
    ASSERT_EQ(files.size(), 3u);
    std::string failed;
    // Exactly one of the three records, the one for "fail", has success false.
    for (const auto& f : files)
        if (read_file(f).find("success: false") != std::string::npos) failed = read_file(f);
    EXPECT_NE(failed.find("## Assistant (Error)\n"), std::string::npos) << failed;
}

TEST(ClawManager, CrashesRestartUntilTheRetryLimit) {
    kestrova::test::LogCapture log;
    ClawHarness h;
    h.add_claw(h.claw("c1"));
    ASSERT_TRUE(h.start("c1"));
    // The limit allows three restarts, so crashes 1 to 3 bring the claw back and the fourth leaves
    // it dead.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        SCOPED_TRACE(attempt);
        // A trigger sent before the restarted agent is idle would not test the next crash, so each
        // round waits first.
        ASSERT_TRUE(h.wait_status("c1", "idle"));
        auto answer = h.trigger("c1", "crash");
        ASSERT_TRUE(answer) << answer.error().message();
        EXPECT_FALSE(answer->success);
        EXPECT_TRUE(answer->response.starts_with("ACP error: ")) << answer->response;
    }
    ASSERT_TRUE(h.wait_status("c1", "dead"));
    EXPECT_EQ(h.status("c1")->errorCount, 4u);
    // The message says 5s although the harness sets keep_alive_delay to 20 ms, so this matches the
    // wording and not the actual wait.
    EXPECT_EQ(log.count("[claw] crash detected, will restart in 5s id=c1"), 3u);
    EXPECT_TRUE(log.contains("[claw] retry limit exceeded (3), marking Dead id=c1"));
    EXPECT_EQ(h.trigger("c1", "x").error().message(), "Claw is not running");
    // The first start and three restarts make four processes; the fourth crash launches none.
    EXPECT_EQ(h.agent_pids().size(), 4u);
    EXPECT_TRUE(eventually([&] { return h.agents_gone(); }));

    // A new start reuses the record: the counters stay.
    ASSERT_TRUE(h.start("c1"));
    EXPECT_EQ(h.status("c1")->errorCount, 4u);
    EXPECT_EQ(h.trigger("c1", "hi")->response, "echo:hi");
}

TEST(ClawManager, CrashWithoutKeepAliveIsFatal) {
    kestrova::test::LogCapture log;
    ClawHarness h;
    auto definition = h.claw("c1");
    definition.keepAlive = false;
    h.add_claw(definition);
    ASSERT_TRUE(h.start("c1"));
    auto answer = h.trigger("c1", "crash");
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->success);
    // Without keepAlive the first crash goes straight to dead, and the single process id below
    // confirms that nothing was relaunched.
    EXPECT_TRUE(h.wait_status("c1", "dead"));
    EXPECT_TRUE(log.contains("[claw] keep_alive disabled, marking Dead id=c1"));
    EXPECT_EQ(h.agent_pids().size(), 1u);
}

TEST(ClawManager, StopAnswersQueuedRequestsAndEndsTheAgent) {
    ClawHarness h;
    h.add_claw(h.claw("c1"));
    ASSERT_TRUE(h.start("c1"));
    // "hang" never completes, so it occupies the claw while the others queue up. The call goes
    // through spawn_future because h.trigger would block this thread.
    auto in_hand = spawn_future(h.io.executor(), [&] { return h.claws->trigger_claw("c1", "hang", "api"); });
    ASSERT_TRUE(h.wait_status("c1", "processing"));
    auto queued1 = spawn_future(h.io.executor(), [&] { return h.claws->trigger_claw("c1", "a", "api"); });
    // Waiting for each length before sending the next request fixes the order a, b. The request in
    // hand is not counted, so the length is 1 here and not 2.
    ASSERT_TRUE(eventually([&] { return h.status("c1")->queueLength == 1; }));
    auto queued2 = spawn_future(h.io.executor(), [&] { return h.claws->trigger_claw("c1", "b", "api"); });
    ASSERT_TRUE(eventually([&] { return h.status("c1")->queueLength == 2; }));
    auto queue = h.claws->get_queue("c1");
    ASSERT_TRUE(queue);
    ASSERT_EQ(queue->size(), 2u);
    EXPECT_EQ((*queue)[0].payload, "a");
    EXPECT_EQ((*queue)[1].payload, "b");
    EXPECT_GT((*queue)[0].created_at, 0u);

    h.stop("c1");
    // Stopping treats the two kinds differently: the request already with the agent gets a
    // ClawError, while those still queued get an ordinary response with success false and no
    // duration.
    EXPECT_EQ(in_hand.get().error().message(), "Claw stopped before processing request");
    for (auto* queued : {&queued1, &queued2}) {
        auto answer = queued->get();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->response, "Claw stopped");
        EXPECT_FALSE(answer->success);
        EXPECT_EQ(answer->duration_ms, 0u);
    }
    EXPECT_EQ(h.status("c1")->status, "stopped");
    EXPECT_EQ(h.status("c1")->queueLength, 0u);
    EXPECT_TRUE(eventually([&] { return h.agents_gone(); }));
    EXPECT_TRUE(h.history_files("claw-c1").empty());  // the dropped request leaves no record
}

TEST(ClawManager, StartFailuresNameWhatIsMissing) {
    ClawHarness h;
    auto no_agent = h.claw("a");
    no_agent.agentId = "nobody";
    auto no_project = h.claw("p");
    no_project.projectId = "gone";
    auto bad_agent = h.claw("b");
    h.add_claw(no_agent);
    h.add_claw(no_project);
    EXPECT_EQ(h.start("missing").error().message(), "Claw definition not found: missing");
    EXPECT_EQ(h.start("a").error().message(), "Agent not found: nobody");
    EXPECT_EQ(h.start("p").error().message(), "Project not found: gone");
    // A start that fails while looking up the agent or project leaves no record behind, unlike the
    // launch failure below, which leaves a dead one.
    EXPECT_FALSE(h.status("a"));

    // An agent that cannot be launched leaves the claw dead, not booting.
    spawn_future(h.io.executor(), [&]() -> Task<void> {
        // The agent is added while the manager is already running, and the start below must find
        // it, so settings are read at start time.
        auto doc = co_await h.settings->write();
        settings::AgentEntry broken;
        broken.id = "broken";
        broken.command = (h.folder / "no-such-agent").string();
        doc->agents.push_back(broken);
    }).get();
    bad_agent.agentId = "broken";
    h.add_claw(bad_agent);
    auto started = h.start("b");
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().message().starts_with("Failed to spawn ACP connection: ")) << started.error().message();
    EXPECT_EQ(h.status("b")->status, "dead");
    EXPECT_FALSE(h.status("b")->lastActivity);
}

TEST(ClawManager, RacingStartsStopsAndTriggersLeaveOneAgent) {
    ClawHarness h;
    h.add_claw(h.claw("c1"));
    // The rounds run on a separate thread so that this one can time the whole race and report a
    // deadlock after 120 seconds.
    auto race = std::async(std::launch::async, [&] {
        for (int round = 0; round < 5; ++round) {
            std::vector<std::future<void>> ops;
            // Each operation is wrapped in a Task<void> that drops its result: in a race a start
            // may find the claw running and a trigger may find it stopped, and both are
            // acceptable.
            ops.push_back(spawn_future(h.io.executor(), [&]() -> Task<void> { co_await h.claws->start_claw("c1"); }));
            ops.push_back(spawn_future(h.io.executor(), [&]() -> Task<void> { co_await h.claws->start_claw("c1"); }));
            ops.push_back(spawn_future(h.io.executor(),
                                       [&]() -> Task<void> { co_await h.claws->trigger_claw("c1", "hi", "api"); }));
            ops.push_back(spawn_future(h.io.executor(), [&]() -> Task<void> { co_await h.claws->restart_claw("c1"); }));
            ops.push_back(spawn_future(h.io.executor(), [&]() -> Task<void> { co_await h.claws->stop_claw("c1"); }));
            // A round ends completely before the next begins, so at most five operations overlap.
            for (auto& op : ops) op.get();
        }
    });
    ASSERT_EQ(race.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "deadlock";
    race.get();

    // The last round may leave the claw running or stopped. Either this start succeeds, or it
    // fails because the claw is already up, in which case the status must not be "stopped".
    ASSERT_TRUE(h.start("c1").has_value() || h.status("c1")->status != "stopped");
    ASSERT_TRUE(h.wait_status("c1", "idle"));
    EXPECT_EQ(h.trigger("c1", "last")->response, "echo:last");
    // Exactly one agent is alive for the running claw.
    std::size_t alive = 0;
    // The pid file also lists agents from earlier rounds, so only those still alive are counted.
    for (pid_t pid : h.agent_pids()) alive += kestrova::test::process_gone(pid) ? 0 : 1;
    EXPECT_EQ(alive, 1u);
    h.stop("c1");
    EXPECT_TRUE(eventually([&] { return h.agents_gone(); }));
}

}  // namespace
}  // namespace kestrova::claws::test

namespace kestrova::claws::test {
namespace {

// The expression has six fields, the first being seconds, so the schedule fires every second and
// the tests need not wait for a full minute.
settings::CronSchedule every_second(const std::string& id, std::vector<std::string> prompts) {
    settings::CronSchedule schedule;
    schedule.id = id;
    schedule.label = "every second";
    schedule.cron = "* * * * * *";
    schedule.prompts = std::move(prompts);
    schedule.createdAt = "2026-01-01 00:00:00";
    return schedule;
}

TEST(ClawSchedules, JobsExistWhileTheClawRunsAndFireIntoItsQueue) {
    ClawHarness h;
    auto definition = h.claw("c1");
    auto off = every_second("off", {"never"});
    off.enabled = false;
    auto empty = every_second("empty", {"never"});
    empty.cron = "";
    definition.schedules = {every_second("s1", {"one", "two"}), off, empty};
    h.add_claw(definition);

    EXPECT_TRUE(h.claws->cron_job_ids("c1").empty());
    ASSERT_TRUE(h.start("c1"));
    // Of the three schedules the disabled one and the one with an empty expression get no job. The
    // remaining one gets a single job although it has two prompts.
    EXPECT_EQ(h.claws->cron_job_ids("c1").size(), 1u);
    // A rebuild replaces the jobs rather than adding to them.
    spawn_future(h.io.executor(), [&] { return h.claws->rebuild_cron_jobs("c1"); }).get();
    spawn_future(h.io.executor(), [&] { return h.claws->rebuild_cron_jobs("c1"); }).get();
    EXPECT_EQ(h.claws->cron_job_ids("c1").size(), 1u);
    // The harness owns this scheduler, so its total would reveal jobs that a rebuild had dropped
    // from the claw's list but left scheduled.
    EXPECT_EQ(h.scheduler->job_count(), 1u);

    // Each firing queues both prompts; their records carry the schedule as source.
    ASSERT_TRUE(eventually([&] { return h.history_files("claw-c1").size() >= 2; }));
    // Either prompt may be in the first file, and more firings may have followed, so the check
    // looks for "echo:" without naming the prompt.
    std::string record = read_file(h.history_files("claw-c1")[0]);
    EXPECT_NE(record.find("source: \"cron:s1\""), std::string::npos) << record;
    EXPECT_NE(record.find("echo:"), std::string::npos) << record;

    h.stop("c1");
    EXPECT_TRUE(h.claws->cron_job_ids("c1").empty());
    // Stopping must take the jobs out of the scheduler as well as out of the claw's list, or they
    // would go on firing for a stopped claw.
    EXPECT_EQ(h.scheduler->job_count(), 0u);
}

TEST(ClawSchedules, DisabledClawGetsNoJobs) {
    ClawHarness h;
    auto definition = h.claw("c1");
    // The flag does not block an explicit start, which succeeds below; it only keeps the schedules
    // from becoming jobs.
    definition.enabled = false;
    definition.schedules = {every_second("s1", {"one"})};
    h.add_claw(definition);
    ASSERT_TRUE(h.start("c1"));
    EXPECT_TRUE(h.claws->cron_job_ids("c1").empty());
    EXPECT_EQ(h.scheduler->job_count(), 0u);
}

}  // namespace
}  // namespace kestrova::claws::test

namespace kestrova::claws::test {
namespace {

TEST(ClawHistory, AttachedTurnsAreRecordedOnlyWithSaveHistory) {
    ClawHarness h;
    auto keeps = h.claw("keeps");
    // The quotes and the line break must be escaped in the front matter, while the folder name
    // turns each run of such characters into one hyphen: "ops-nightly-1-second-line".
    keeps.name = "Ops: nightly \"#1\"\nsecond line";
    auto forgets = h.claw("forgets");
    forgets.saveHistory = false;
    h.add_claw(keeps);
    h.add_claw(forgets);
    for (const char* id : {"keeps", "forgets"})
        spawn_future(h.io.executor(), [&] {
            // Neither claw has been started: recording an attached turn needs just the definition.
            return h.claws->record_attached_turn(id, "typed", "answered", true, 42);
        }).get();
    // Twice in the same second: two records, neither replaces the other.
    spawn_future(h.io.executor(), [&] { return h.claws->record_attached_turn("keeps", "again", "x", false, 0); }).get();
    // With saveHistory off not even the folder is created.
    EXPECT_FALSE(std::filesystem::exists(h.project / ".claw" / "history" / "claw-forgets"));
    auto files = h.history_files("ops-nightly-1-second-line");
    ASSERT_EQ(files.size(), 2u);
    // The two records are joined because their file order is not what matters here; each expected
    // text may come from either one.
    std::string text = read_file(files[0]) + read_file(files[1]);
    EXPECT_NE(text.find("claw: \"Ops: nightly \\\"#1\\\"\\nsecond line\"\nsource: \"attached\"\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("duration_ms: 42\nsuccess: true\n"), std::string::npos) << text;
    EXPECT_NE(text.find("## Assistant (Error)\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace kestrova::claws::test
