// Changes of stored goal records: the pure changes, and the save protocol
// around them (nothing for a missing record, a failed save keeps the change in
// memory, the start's and the dismiss's tests under the write lock).

#include <gtest/gtest.h>

#include <fstream>

#include "acp_manager/manager.hpp"
#include "goals/persistence.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"
#include "support/io_threads.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::goals {
namespace {

using settings::Criterion;
using settings::CriterionStatus;
using settings::GoalActionType;
using settings::GoalStatus;
using test::run_task;

Criterion criterion(std::string text, CriterionStatus status, std::uint32_t iteration = 0) {
    Criterion c;
    c.text = std::move(text);
    c.status = status;
    c.iteration = iteration;
    return c;
}

// The status is left at its default, which the stored-goal tests count on being active: they
// expect a second start to be refused and a dismissal to answer 409.
SessionGoal goal_with(std::vector<Criterion> criteria, std::uint32_t index = 0) {
    SessionGoal g;
    g.targetSessionId = "t";
    g.agentId = "a";
    g.maxIterations = 5;
    g.criteriaList = std::move(criteria);
    g.currentCriterionIndex = index;
    return g;
}

TEST(GoalChanges, UpdateRecordsTheActionAndCountsIterations) {
    // The two criteria start at different counts, 4 and 9, so a change applied to the wrong one
    // shows up.
    auto g = goal_with({criterion("a", CriterionStatus::active, 4), criterion("b", CriterionStatus::pending, 9)});
    apply_update(g, "go on", 1, GoalActionType::continue_);
    apply_update(g, "go on", 1, GoalActionType::continue_);
    EXPECT_EQ(g.forwardedPrompts, (std::vector<std::string>{"go on", "go on"}));
    EXPECT_EQ(g.criteriaList[0].iteration, 6u);
    // The record takes over the current criterion's count, 4 + 1 + 1 = 6, rather than counting its
    // own two updates from zero.
    EXPECT_EQ(g.iteration, 6u);
    EXPECT_EQ(g.criteriaList[1].iteration, 9u);

    // A completing action is remembered as the last action, but its text is not added to the
    // forwarded prompts, and an increment of 0 leaves both counts at 6.
    apply_update(g, "done", 0, GoalActionType::complete);
    EXPECT_EQ(g.lastActionType, GoalActionType::complete);
    EXPECT_EQ(g.lastActionText, "done");
    EXPECT_EQ(g.forwardedPrompts.size(), 2u);
    EXPECT_EQ(g.iteration, 6u);

    // The largest 32-bit value: one more iteration stays there instead of wrapping to 0, which
    // would make a long-running goal look new.
    g.criteriaList[0].iteration = 4294967295u;
    apply_update(g, "x", 1, GoalActionType::continue_);
    EXPECT_EQ(g.criteriaList[0].iteration, 4294967295u);
    EXPECT_EQ(g.iteration, 4294967295u);

    // Without a current criterion only the record counts.
    auto beyond = goal_with({criterion("a", CriterionStatus::active)}, 3);
    beyond.iteration = 2;
    // Index 3 is past the single criterion, so the record adds to its own count, 2 + 2 = 4, and
    // the list is not touched.
    apply_update(beyond, "x", 2, GoalActionType::continue_);
    EXPECT_EQ(beyond.iteration, 4u);
    EXPECT_EQ(beyond.criteriaList[0].iteration, 0u);
}

TEST(GoalChanges, FinishAndConnectionTouchOnlyTheCurrentCriterion) {
    auto g = goal_with({criterion("a", CriterionStatus::archived), criterion("b", CriterionStatus::active)}, 1);
    // An id left on the archived criterion, which has to survive both the connection and the
    // finish applied to criterion 1.
    g.criteriaList[0].goalAgentConnectionId = "goal-t-0";
    apply_connection(g, std::string("goal-t-1"));
    EXPECT_EQ(g.goalAgentConnectionId, "goal-t-1");
    EXPECT_EQ(g.criteriaList[1].goalAgentConnectionId, "goal-t-1");
    apply_finish(g, GoalStatus::failed, "first");
    // A second finish replaces the status and reason of the first, so the function itself does not
    // protect a goal that has already ended.
    apply_finish(g, GoalStatus::cancelled, "user_stop");
    EXPECT_EQ(g.status, GoalStatus::cancelled);
    EXPECT_EQ(g.terminationReason, "user_stop");
    EXPECT_FALSE(g.goalAgentConnectionId);
    EXPECT_FALSE(g.criteriaList[1].goalAgentConnectionId);
    EXPECT_EQ(g.criteriaList[0].goalAgentConnectionId, "goal-t-0");
    // Finishing ends the goal, not its criterion: the current one loses its connection id but
    // keeps its active status.
    EXPECT_EQ(g.criteriaList[1].status, CriterionStatus::active);
}

TEST(GoalChanges, AdvanceArchivesAndActivatesTheNext) {
    auto g = goal_with({criterion("a", CriterionStatus::active, 3), criterion("b", CriterionStatus::pending, 7)});
    g.iteration = 3;
    // The verdict and the time go to the criterion being left. The next one starts from zero even
    // though it held 7, and the record's count follows it. The new connection id is made of the
    // target "t" and the new index 1, and is stored on both the record and the criterion.
    apply_advance(g, "tests pass", 1700000000);
    EXPECT_EQ(g.criteriaList[0].status, CriterionStatus::archived);
    EXPECT_EQ(g.criteriaList[0].verdict, "tests pass");
    EXPECT_EQ(g.criteriaList[0].archivedAt, 1700000000);
    EXPECT_EQ(g.criteriaList[1].status, CriterionStatus::active);
    EXPECT_EQ(g.criteriaList[1].iteration, 0u);
    EXPECT_EQ(g.criteriaList[1].goalAgentConnectionId, "goal-t-1");
    EXPECT_EQ(g.currentCriterionIndex, 1u);
    EXPECT_EQ(g.iteration, 0u);
    EXPECT_EQ(g.goalAgentConnectionId, "goal-t-1");

    // With no criterion after the current one, advancing changes nothing at all: the whole record
    // is compared, so the last criterion is not archived here and keeps its empty verdict.
    const auto last = g;
    apply_advance(g, "again", 1);
    EXPECT_EQ(g, last);
}

// Returns nothing and gets no connection: the manager drops the events.
class NoServices : public acp_manager::ManagerServices {
public:
    Task<acp_manager::PermissionSettings> permission_settings(std::optional<std::string>) override {
        co_return acp_manager::PermissionSettings();
    }
    Task<std::optional<std::string>> prompt_end_sound() override { co_return std::nullopt; }
    void play_notification(std::string) override {}
    Task<std::expected<void, settings::SettingsError>> remove_session_records(std::string) override {
        co_return std::expected<void, settings::SettingsError>();
    }
};

// Runs the save protocol against a real settings file in a temporary directory. Each test starts
// with an active goal "t" and an achieved goal "ended". The members are declared in order of need:
// the manager inside the store uses the executor of io, so io has to be built before the store and
// destroyed after it.
class StoredGoals : public ::testing::Test {
protected:
    // Replaces the store's settings with a new in-memory document bound to this path. Nothing is
    // written here, so the file exists only once some change has been saved.
    void use_file(std::filesystem::path file) {
        auto doc = settings::default_settings();
        doc.sessionGoals.insert_or_assign("t", goal_with({criterion("a", CriterionStatus::active)}));
        auto ended = goal_with({criterion("a", CriterionStatus::active)});
        ended.targetSessionId = "ended";
        ended.status = GoalStatus::achieved;
        doc.sessionGoals.insert_or_assign("ended", ended);
        store.settings = std::make_shared<settings::SettingsHandle>(std::move(doc), std::move(file));
    }
    void SetUp() override { use_file(dir.path() / "settings.json"); }
    SessionGoal live(const std::string& target) {
        // Dereferences the result unchecked, so the target must be in the document.
        return *run_task([&]() { return load_goal(*store.settings, target); });
    }

    test::IoThreads io{1};
    test::TempDir dir;
    GoalStore store{nullptr, std::make_shared<acp_manager::AcpManager>(io.executor(), std::make_shared<NoServices>())};
};

TEST_F(StoredGoals, ChangesOfAMissingRecordDoNothing) {
    // A missing record is a success that holds false, not an error, and no save follows: the
    // settings file is still absent afterwards.
    auto changed = run_task([&]() { return finish_goal(store, "nobody", GoalStatus::failed, "x"); });
    ASSERT_TRUE(changed);
    EXPECT_FALSE(*changed);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.json"));
}

TEST_F(StoredGoals, AFailedSaveAnswers500AndKeepsTheChangeInMemory) {
    // A regular file stands where the config directory should be, so creating the directory fails
    // whatever permissions the test runs with.
    std::ofstream(dir.path() / "plain-file") << "x";
    use_file(dir.path() / "plain-file" / "settings.json");
    auto changed = run_task([&]() { return update_goal(store, "t", "hint", 1, GoalActionType::continue_); });
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().status, 500u);
    EXPECT_TRUE(changed.error().message.starts_with("Failed to create config dir: ")) << changed.error().message;
    // The change is made in the shared document before the save is tried and is not rolled back
    // when that fails, so a caller that gets the 500 must not assume that nothing happened.
    EXPECT_EQ(live("t").forwardedPrompts, std::vector<std::string>{"hint"});
    EXPECT_GT(live("t").updatedAt, 0);
}

TEST_F(StoredGoals, StartAndDismissTestTheStatusUnderTheWriteLock) {
    auto second = goal_with({criterion("new", CriterionStatus::active)});
    auto refused = run_task([&]() { return insert_goal(store, second); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().refusal, InsertRefusal::already_active);
    // The refused goal carries the criterion "new", so finding "a" shows that the running goal was
    // not overwritten.
    EXPECT_EQ(live("t").criteriaList[0].text, "a");

    auto active = run_task([&]() { return remove_goal(store, "t"); });
    ASSERT_FALSE(active);
    EXPECT_EQ(active.error().status, 409u);
    EXPECT_EQ(active.error().message, "Cannot dismiss an active goal; stop it first");

    EXPECT_TRUE(run_task([&]() { return remove_goal(store, "ended"); }));
    EXPECT_FALSE(run_task([&]() { return load_goal(*store.settings, "ended"); }));
    // Read back from disk, so the removal is seen to be saved and not only made in memory. The
    // goal that could not be dismissed is still in the same file.
    auto saved = settings::load_settings(dir.path() / "settings.json");
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->sessionGoals.contains("ended"));
    EXPECT_TRUE(saved->sessionGoals.contains("t"));

    // The key is free again after the removal, so the goal that was refused for "t" can start
    // here.
    second.targetSessionId = "ended";
    EXPECT_TRUE(run_task([&]() { return insert_goal(store, second); }));
}

// The rows go through the refusals one at a time: no record, a record that is not active, too many
// criteria. The second row stays far below the limit, so its 409 can only come from the status. In
// the last two, 48 + 3 = 51 is refused while 48 + 2 = 50 just fits.
TEST_F(StoredGoals, AppendingKeepsTheLimitOfFifty) {
    struct Case {
        std::string target;
        std::size_t existing;
        std::size_t added;
        unsigned status;
        std::string message;
    };
    const Case cases[] = {
        {"nobody", 0, 1, 404, "No goal exists for this target session"},
        {"ended", 1, 1, 409, "Goal must be active to append criteria"},
        {"t", 48, 3, 400, "Append would bring criteriaList to 51 entries; the limit is 50"},
        {"t", 48, 2, 200, ""},
    };
    for (const auto& c : cases) {
        // Sets the list to the wanted length before the append. The write access is held by a
        // local of this coroutine, so it is released before append_criteria asks for its own.
        // Growing "t" from 1 to 48 adds archived entries behind the active criterion and leaves
        // that one in place.
        run_task([&]() -> Task<void> {
            auto doc = co_await store.settings->write();
            if (auto it = doc->sessionGoals.find(c.target); it != doc->sessionGoals.end())
                it->second.criteriaList.resize(c.existing, criterion("old", CriterionStatus::archived));
        });
        std::vector<std::string> texts(c.added, "new");
        auto appended = run_task([&]() { return append_criteria(store, c.target, texts, 50); });
        // 200 only marks the row that should succeed; the append returns the changed goal, not a
        // status.
        if (c.status == 200) {
            ASSERT_TRUE(appended) << appended.error().message;
            EXPECT_EQ(appended->criteriaList.size(), 50u);
            // Added criteria wait as pending; the current one is not replaced.
            EXPECT_EQ(appended->criteriaList.back().status, CriterionStatus::pending);
            continue;
        }
        ASSERT_FALSE(appended) << c.target;
        EXPECT_EQ(appended.error().status, c.status);
        EXPECT_EQ(appended.error().message, c.message);
    }
}

}  // namespace
}  // namespace kestrova::goals
