// Goals end to end: real agent processes play the target session and the
// judges; the goal is driven through the routes and followed in its record.

#include <signal.h>

#include "routes/goals/goal_fixture.hpp"

#include "support/ws_client.hpp"

namespace kestrova::test {
namespace {

using namespace std::chrono_literals;

// The first judge answers twice. "continue" sends "add tests" to the target; after the next turn
// "complete" archives criterion 0 and hands over to a second judge, goal-s1-1. That one completes
// at its first evaluation, which ends the goal.
TEST(GoalRun, TwoCriteriaReachAchievedThroughAContinueAndAHandOver) {
    // The judge of the second criterion leaves a file where it works (a relative path).
    ordered_json second_judge = action("complete", "second done");
    // The touch goes ahead of the action, so the file is there before the verdict that ends the
    // goal and can be checked later without waiting.
    second_judge.insert(second_judge.begin(), ordered_json::object({{"touch", "second-judge-here"}}));
    // Each rule answers prompts that contain its phrase. The two actions of the "criterion 1 of 2"
    // rule are used one after the other, on successive evaluations.
    ordered_json judge = {
        {"script",
         {rule("criterion 2 of 2", {second_judge}),
          rule("criterion 1 of 2", {action("continue", "add tests"), action("complete", "first done")})}}};
    GoalApp app({.judge = judge});
    ASSERT_EQ(app.spawn_target().status, 200u);
    // Opened before the goal starts, so the frames of the whole run are there for the loop at the
    // end.
    WsClient socket(app.app.port(), "/api/acp/s1/ws");

    // The blanks around the second criterion must be trimmed: the record, and later the hand-over
    // prompt, hold "ship it".
    auto started = app.start(start_body({"write code", "  ship it  "}));
    ASSERT_EQ(started.status, 200u) << started.body;
    auto record = ordered_json::parse(started.body);
    EXPECT_EQ(record["status"], "active");
    EXPECT_EQ(record["criteriaList"][1]["text"], "ship it");
    EXPECT_EQ(record["criteriaList"][1]["status"], "pending");
    EXPECT_EQ(record["promptTemplateId"], "default");
    // The target is prompted only once the record names the first judge, so its turn cannot end
    // before there is a judge to evaluate it.
    ASSERT_TRUE(eventually([&] { return app.goal()["goalAgentConnectionId"] == "goal-s1-0"; }));

    app.prompt_target("begin");
    auto ended = app.ended_goal();
    EXPECT_EQ(ended["status"], "achieved");
    EXPECT_EQ(ended["terminationReason"], "complete: second done");
    EXPECT_EQ(ended["currentCriterionIndex"], 1);
    EXPECT_EQ(ended["criteriaList"][0]["status"], "archived");
    EXPECT_EQ(ended["criteriaList"][0]["verdict"], "first done");
    EXPECT_EQ(ended["criteriaList"][1]["status"], "archived");
    EXPECT_EQ(ended["criteriaList"][1]["verdict"], "second done");
    EXPECT_TRUE(ended["goalAgentConnectionId"].is_null());
    // Two prompts for three verdicts: the "continue" text and the hand-over. The last "complete"
    // forwards nothing.
    ASSERT_EQ(ended["forwardedPrompts"].size(), 2u);
    EXPECT_EQ(ended["forwardedPrompts"][0], "add tests");
    EXPECT_EQ(ended["forwardedPrompts"][1],
              "\xE2\x9C\x93 Previous criterion satisfied: first done\n\nNow work toward the next success criterion "
              "(2/2):\nship it\n");
    // Both judges must be gone: the first after the hand-over, the second after the goal's end.
    EXPECT_FALSE(app.manager().is_alive("goal-s1-0"));
    EXPECT_FALSE(app.manager().is_alive("goal-s1-1"));
    // The judge taking over works in the project, as the first one does.
    EXPECT_TRUE(std::filesystem::exists(app.folder.path() / "second-judge-here"));

    // The session's socket saw the judges at work (unnumbered) and the record
    // change, the last one achieved.
    bool saw_achieved = false;
    bool saw_judge_start = false;
    while (!saw_achieved) {
        auto frame = socket.read(30s);
        // A read that yields no frame within 30 seconds ends the test here, so a missing
        // "achieved" update cannot keep the loop going forever.
        ASSERT_TRUE(frame);
        auto event = ordered_json::parse(*frame);
        // Each start event overwrites the flag, so what counts at the end is the latest one read,
        // which must have seq 0.
        if (event["type"] == "goal_agent_activity" && event["kind"] == "start") saw_judge_start = event["seq"] == 0;
        // An update whose goal is not an object is passed over; only a full record has a status to
        // read.
        if (event["type"] == "goal_updated" && event["goal"].is_object())
            saw_achieved = event["goal"]["status"] == "achieved";
    }
    EXPECT_TRUE(saw_judge_start);
}

TEST(GoalRun, AReplyWithoutActionGetsOneReminder) {
    struct Case {
        const char* name;
        ordered_json judge;
        const char* status;
        const char* reason;
    };
    // In both cases the first reply, "looks fine", carries no action. The reminder contains "could
    // not be parsed": in the first case a rule matches that and completes the goal, in the second
    // the judge falls back to the same reply and the goal fails.
    const Case cases[] = {
        {"the reminder helps",
         {{"script", {rule("could not be parsed", {action("complete", "ok")})}}, {"on_prompt", says("looks fine")}},
         "achieved",
         "complete: ok"},
        {"twice without action", {{"on_prompt", says("looks fine")}}, "failed", "parse_failure_2x"},
    };
    for (const auto& c : cases) {
        // A fresh app for each case, since both use session s1 and judge id goal-s1-0.
        GoalApp app({.judge = c.judge});
        ASSERT_EQ(app.spawn_target().status, 200u);
        ASSERT_EQ(app.start(start_body({"anything"})).status, 200u);
        ASSERT_TRUE(eventually([&] { return app.goal()["goalAgentConnectionId"] == "goal-s1-0"; }));
        app.prompt_target("begin");
        auto ended = app.ended_goal();
        EXPECT_EQ(ended["status"], c.status) << c.name;
        EXPECT_EQ(ended["terminationReason"], c.reason) << c.name;
        EXPECT_FALSE(app.manager().is_alive("goal-s1-0")) << c.name;
    }
}

// With a limit of 2 and a judge that keeps saying "continue", the second "try again" is still
// forwarded: the record ends with two prompts and both iteration counters, the goal's and the
// criterion's, at 2. Reaching the limit counts as cancelled, not failed.
TEST(GoalRun, TheIterationLimitEndsTheGoalWithMaxIter) {
    GoalApp app({.judge = {{"on_prompt", action("continue", "try again")}}});
    ASSERT_EQ(app.spawn_target().status, 200u);
    ASSERT_EQ(app.start(start_body({"never met"}, 2)).status, 200u);
    ASSERT_TRUE(eventually([&] { return app.goal()["goalAgentConnectionId"] == "goal-s1-0"; }));
    app.prompt_target("begin");
    auto ended = app.ended_goal();
    EXPECT_EQ(ended["status"], "cancelled");
    EXPECT_EQ(ended["terminationReason"], "max_iter");
    EXPECT_EQ(ended["iteration"], 2);
    EXPECT_EQ(ended["criteriaList"][0]["iteration"], 2);
    EXPECT_EQ(ended["forwardedPrompts"], ordered_json::array({"try again", "try again"}));
    EXPECT_FALSE(app.manager().is_alive("goal-s1-0"));
}

TEST(GoalRun, ASilentJudgeEndsTheGoalAndLeavesNoProcess) {
    TempDir marks;
    const auto pidfile = marks.path() / "judge.pid";
    // The judge sleeps 600 seconds on its prompt, far beyond the silence limit of 500 ms set
    // below, so only that limit can end the goal in time.
    ordered_json judge = {{"pid_file", pidfile.string()}, {"on_prompt", {{{"sleep", 600}}}}};
    GoalApp app({.judge = judge, .limits = {.judge_silence = 500ms}});
    ASSERT_EQ(app.spawn_target().status, 200u);
    ASSERT_EQ(app.start(start_body({"anything"})).status, 200u);
    ASSERT_TRUE(eventually([&] { return pid_in(pidfile).has_value(); }));
    // The pid is kept from the start, so that the process itself can be checked after the record
    // has dropped its judge.
    const pid_t judge_pid = *pid_in(pidfile);
    app.prompt_target("begin");
    auto ended = app.ended_goal();
    EXPECT_EQ(ended["status"], "failed");
    EXPECT_EQ(ended["terminationReason"], "goal_agent_exited");
    // Polled, as the process may vanish a little later than the record shows the goal's end.
    EXPECT_TRUE(eventually([&] { return process_gone(judge_pid); }));
}

// However the judge is lost during its turn, and whether or not it has said something before, the
// goal must end the same way: failed with goal_agent_exited. The cases vary which of the two
// signals, the process's end or its output's end, comes first or stays away.
TEST(GoalRun, AJudgeThatDiesMidTurnEndsTheGoalAsExited) {
    TempDir marks;
    const auto holder_file = marks.path() / "holder.pid";
    const ordered_json exit_now = {{"exit", 3}};
    const ordered_json close_output = {{"close_output", true}};
    const ordered_json stay = {{"sleep", 600}};
    // Another process keeps the judge's output open after the judge has exited and leaves its pid
    // in holder.pid. It outlives the judge, so the test has to kill it.
    const ordered_json lend_output = {{"lend_output", holder_file.string()}};
    const ordered_json some_text = {{"say", "let me look"}};
    struct Case {
        const char* name;
        ordered_json steps;
    };
    const Case cases[] = {
        {"exits", ordered_json::array({exit_now})},
        {"says a little, then exits", ordered_json::array({some_text, exit_now})},
        // The turn's end arrives before the agent's end.
        {"closes its output and stays", ordered_json::array({close_output, stay})},
        {"says a little, closes its output and stays", ordered_json::array({some_text, close_output, stay})},
        // The agent's end arrives before the turn's end.
        {"says a little and exits, its output held open", ordered_json::array({some_text, lend_output, exit_now})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A pid file of its own for each case; with a shared one the wait below could be met by
        // the pid of the case before.
        const auto pidfile = marks.path() / (std::string(c.name) + ".pid");
        GoalApp app({.judge = {{"pid_file", pidfile.string()}, {"on_prompt", c.steps}}});
        ASSERT_EQ(app.spawn_target().status, 200u);
        ASSERT_EQ(app.start(start_body({"anything"})).status, 200u);
        ASSERT_TRUE(eventually([&] { return pid_in(pidfile).has_value(); }));
        app.prompt_target("begin");
        auto ended = app.ended_goal();
        EXPECT_EQ(ended["status"], "failed");
        EXPECT_EQ(ended["terminationReason"], "goal_agent_exited");
        // Where the judge closes its output and then sleeps 600 seconds, it does not leave by
        // itself in time, so this shows that ending the goal also ends the process.
        EXPECT_TRUE(eventually([&] { return process_gone(*pid_in(pidfile)); }));
        // Only the last case lends its output; in the earlier ones there is no holder pid to read
        // and nothing is killed.
        if (auto holder = pid_in(holder_file)) ::kill(*holder, SIGKILL);
    }
}

TEST(GoalRun, StopDuringAnEvaluationLeavesNoProcess) {
    TempDir marks;
    const auto pidfile = marks.path() / "judge.pid";
    const auto judging = marks.path() / "judging";
    // The judge touches the marker before it sleeps, so once the marker exists an evaluation is
    // surely under way and will not finish by itself during the test.
    ordered_json judge = {{"pid_file", pidfile.string()},
                          {"on_prompt", {{{"touch", judging.string()}}, {{"sleep", 600}}}}};
    GoalApp app({.judge = judge});
    ASSERT_EQ(app.spawn_target().status, 200u);
    ASSERT_EQ(app.start(start_body({"anything"})).status, 200u);
    ASSERT_TRUE(eventually([&] { return pid_in(pidfile).has_value(); }));
    app.prompt_target("begin");
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(judging); }));

    auto stopped = app.client().send(HttpRequest{"DELETE", "/api/sessions/s1/goal"});
    EXPECT_EQ(stopped.status, 204u);
    EXPECT_TRUE(stopped.body.empty());
    // Checked at once, without polling: by the time the 204 arrives the judge's process must
    // already be gone.
    EXPECT_TRUE(process_gone(*pid_in(pidfile)));
    auto record = app.goal();
    EXPECT_EQ(record["status"], "cancelled");
    EXPECT_EQ(record["terminationReason"], "user_stop");
    // The connection id is cleared in both places that hold it, the goal and its criterion.
    EXPECT_TRUE(record["goalAgentConnectionId"].is_null());
    EXPECT_TRUE(record["criteriaList"][0]["goalAgentConnectionId"].is_null());
    EXPECT_FALSE(app.manager().is_alive("goal-s1-0"));
}

// The judge asks for permission during its evaluation and puts the answer it gets into its
// verdict. The verdict ends up in terminationReason, so the record shows what the server replied.
TEST(GoalRun, TheJudgesPermissionRequestIsRefused) {
    // "as" names the reply, and {reply:perm} in the next step is replaced by it.
    ordered_json permission = {{"request", "session/request_permission"},
                               {"as", "perm"},
                               {"params",
                                {{"sessionId", "fake-session"},
                                 {"toolCall", {{"toolCallId", "c1"}, {"title", "rm -rf"}}},
                                 {"options",
                                  {{{"optionId", "yes"}, {"name", "Allow"}, {"kind", "allow_once"}},
                                   {{"optionId", "no"}, {"name", "Reject"}, {"kind", "reject_once"}}}}}}};
    ordered_json steps = ordered_json::array({permission, {{"say", "<action type=complete>{reply:perm}</action>"}}});
    GoalApp app({.judge = {{"on_prompt", steps}}});
    ASSERT_EQ(app.spawn_target().status, 200u);
    ASSERT_EQ(app.start(start_body({"anything"})).status, 200u);
    ASSERT_TRUE(eventually([&] { return app.goal()["goalAgentConnectionId"] == "goal-s1-0"; }));
    app.prompt_target("begin");
    auto ended = app.ended_goal();
    EXPECT_EQ(ended["status"], "achieved");
    // The server picks one of the options offered, the one of kind reject_once with id "no", and
    // the judge can go on to finish its turn.
    EXPECT_EQ(ended["terminationReason"], R"(complete: {"outcome":{"outcome":"selected","optionId":"no"}})")
        << ended.dump();
}

TEST(GoalRun, AnActiveGoalIsResumedAfterARestart) {
    // A relative path: the file appears in the judge's working folder.
    ordered_json steps = action("complete", "resumed and done");
    steps.insert(steps.begin(), ordered_json::object({{"touch", "judged-here"}}));
    ordered_json judge = {{"on_prompt", steps}};
    // Declared outside the block, so the saved settings outlive the first app, which is gone
    // before the second one starts.
    std::optional<settings::AppSettings> saved;
    {
        GoalApp first({.judge = judge});
        ASSERT_EQ(first.spawn_target().status, 200u);
        ASSERT_EQ(first.start(start_body({"anything"})).status, 200u);
        ASSERT_TRUE(eventually([&] { return first.goal()["goalAgentConnectionId"] == "goal-s1-0"; }));
        // Taken while the first app still runs and the goal is active, so nothing its shutdown
        // does to the record can show up here.
        saved = first.app.saved();
    }
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->sessionGoals.find("s1")->second.status, settings::GoalStatus::active);

    GoalApp second({.judge = judge, .document = *saved});
    // The target has to be live before the resume, or the goal would end as
    // target_session_missing.
    ASSERT_EQ(second.spawn_target().status, 200u);
    run_task([&]() { return second.goal_manager().resume_active_goals(); });
    // The resumed judge has the same id as before, since the id is made of the session and the
    // criterion's index, here 0.
    ASSERT_TRUE(eventually([&] { return second.manager().is_alive("goal-s1-0"); }));
    second.prompt_target("begin");
    auto ended = second.ended_goal();
    EXPECT_EQ(ended["status"], "achieved");
    EXPECT_EQ(ended["terminationReason"], "complete: resumed and done");
    // The resumed judge works in the project of the session's tab, as a started one does.
    EXPECT_TRUE(std::filesystem::exists(second.folder.path() / "judged-here"));
}

}  // namespace
}  // namespace kestrova::test
