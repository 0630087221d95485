// The start-up pass over stored active goals.

#include "routes/goals/goal_fixture.hpp"

#include <cstdio>

#include "support/log_capture.hpp"

namespace kestrova::test {
namespace {

// Builds a goal caught mid-run: criterion `index` is the current one, and the goal and that
// criterion carry the same connection id. active_goal("s2", "judge", 3, 2) makes criteria c0 to c2
// and the id "goal-s2-2". `index` must be below `criteria`, as the list is indexed unchecked.
settings::SessionGoal active_goal(std::string target, std::string agent, std::uint32_t criteria = 1,
                                  std::uint32_t index = 0) {
    settings::SessionGoal goal;
    goal.targetSessionId = std::move(target);
    goal.agentId = std::move(agent);
    goal.maxIterations = 5;
    for (std::uint32_t i = 0; i < criteria; ++i)
        goal.criteriaList.push_back(settings::Criterion{"c" + std::to_string(i), settings::CriterionStatus::active});
    goal.currentCriterionIndex = index;
    // Reads the id back from the goal, since `target` has been moved from by this point.
    goal.goalAgentConnectionId = "goal-" + goal.targetSessionId + "-" + std::to_string(index);
    goal.criteriaList[index].goalAgentConnectionId = goal.goalAgentConnectionId;
    return goal;
}

TEST(GoalResume, AtMostFiftyInIdOrderAndGoalsWithoutTargetEnd) {
    auto doc = settings::default_settings();
    // Stored in descending order; handled in ascending order.
    for (int i = 50; i >= 0; --i) {
        // Two padded digits make text order equal number order: g09 sorts before g10.
        char id[8];
        std::snprintf(id, sizeof id, "g%02d", i);
        doc.sessionGoals.insert_or_assign(id, active_goal(id, "judge"));
    }
    // No target session is spawned in this test, so each goal the pass handles has to end.
    GoalApp app({.judge = ordered_json::object(), .document = doc});
    LogCapture log;
    run_task([&]() { return app.goal_manager().resume_active_goals(); });

    EXPECT_TRUE(log.contains("[goal] resume-on-boot: 51 active records exceed cap of 50; resuming first 50 only"));
    // The order of these log lines shows the order of handling: g00 first, g49 as the fiftieth.
    auto missing = log.with("[goal] resume: target session missing for ");
    ASSERT_EQ(missing.size(), 50u);
    EXPECT_NE(missing.front().find("for g00"), std::string::npos);
    EXPECT_NE(missing.back().find("for g49"), std::string::npos);
    auto first = app.goal("g00");
    EXPECT_EQ(first["status"], "cancelled");
    EXPECT_EQ(first["terminationReason"], "target_session_missing");
    EXPECT_TRUE(first["goalAgentConnectionId"].is_null());
    EXPECT_TRUE(first["criteriaList"][0]["goalAgentConnectionId"].is_null());
    // g50 lies past the cap, so its record stays as stored, connection id included, and nothing
    // runs for it.
    auto last = app.goal("g50");
    EXPECT_EQ(last["status"], "active");
    EXPECT_EQ(last["goalAgentConnectionId"], "goal-g50-0");
    EXPECT_FALSE(run_task([&]() { return app.goal_manager().has_running("g50"); }));
}

TEST(GoalResume, ResumesAtTheStoredCriterionOrEndsWithoutItsAgent) {
    auto doc = settings::default_settings();
    doc.sessionGoals.insert_or_assign("s1", active_goal("s1", "gone"));
    doc.sessionGoals.insert_or_assign("s2", active_goal("s2", "judge", 3, 2));
    GoalApp app({.judge = ordered_json::object(), .document = doc});
    // Both targets are live before the pass; otherwise the goals would end as
    // target_session_missing, as in the test above.
    ASSERT_EQ(app.spawn_target("s1").status, 200u);
    ASSERT_EQ(app.spawn_target("s2").status, 200u);
    LogCapture log;
    run_task([&]() { return app.goal_manager().resume_active_goals(); });

    EXPECT_TRUE(log.contains("[goal] resume failed for s1: Agent id 'gone' is not registered"));
    auto ended = app.goal("s1");
    // A missing agent makes the goal failed, whereas a missing target makes it cancelled.
    EXPECT_EQ(ended["status"], "failed");
    EXPECT_EQ(ended["terminationReason"], "goal_agent_exited");

    // Polled, because the judge may come up after the pass has returned.
    ASSERT_TRUE(eventually([&] { return app.manager().is_alive("goal-s2-2"); }));
    auto resumed = app.goal("s2");
    EXPECT_EQ(resumed["status"], "active");
    EXPECT_EQ(resumed["currentCriterionIndex"], 2);
    EXPECT_EQ(resumed["criteriaList"][2]["goalAgentConnectionId"], "goal-s2-2");
}

}  // namespace
}  // namespace kestrova::test
