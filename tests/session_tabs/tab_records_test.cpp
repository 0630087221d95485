/*
 * Tests the functions that keep a settings list of session tabs: choosing an order, adding,
 * updating, reordering, removing and writing as JSON. It also covers the rules for a CLI's name
 * and start command. The tabs of all projects share one list, so many cases add a tab of another
 * project to show that it is left out or unchanged. Times are passed in as text, which lets the
 * tests compare them exactly.
 */
#include <gtest/gtest.h>

#include <limits>

#include "session_tabs/cli_session.hpp"
#include "session_tabs/tab_records.hpp"
#include "session_tabs/tab_update.hpp"

namespace kestrova::session_tabs {
namespace {

SettingsSession tab(std::string id, std::string project, std::int32_t order,
                    std::string created = "2024-01-01 00:00:00") {
    SettingsSession t;
    t.id = std::move(id);
    t.projectId = std::move(project);
    t.title = "T";
    t.tabOrder = order;
    // Copied here and moved on the next line; the other way round this field would be set from a
    // moved-from string. Both times start equal, so a later change of updatedAt is easy to see.
    t.createdAt = created;
    t.updatedAt = std::move(created);
    return t;
}

std::vector<std::string> ids(const Tabs& tabs) {
    std::vector<std::string> out;
    for (const auto& t : tabs) out.push_back(t.id);
    return out;
}

// The next order is one above the project's highest, wherever that tab is stored: 0, 5 and 2 give
// 6, and the 40 in project q is ignored. Gaps are not filled, and a highest of -3 gives -2, so
// only an empty project starts at 0.
TEST(TabRecords, NextTabOrderCountsOnlyTheProject) {
    EXPECT_EQ(next_tab_order({}, "p"), 0);
    EXPECT_EQ(next_tab_order({tab("a", "p", 0), tab("b", "p", 5), tab("c", "p", 2), tab("x", "q", 40)}, "p"), 6);
    EXPECT_EQ(next_tab_order({tab("a", "p", -3)}, "p"), -2);
    // The top of the range does not wrap around to the front.
    EXPECT_EQ(next_tab_order({tab("a", "p", std::numeric_limits<std::int32_t>::max())}, "p"),
              std::numeric_limits<std::int32_t>::max());
}

// "late" is stored first but was created a day after the two others with order 1, so it goes last.
// Those two tie on both keys and keep their stored order, which calls for a stable sort. "other"
// would lead with -1 but belongs to another project.
TEST(TabRecords, ProjectTabsSortByOrderThenCreationThenStoredOrder) {
    Tabs tabs{tab("late", "p", 1, "2024-01-02 00:00:00"), tab("first", "p", 0), tab("other", "q", -1),
              tab("early", "p", 1, "2024-01-01 00:00:00"), tab("early-too", "p", 1, "2024-01-01 00:00:00")};
    EXPECT_EQ(ids(project_tabs(tabs, "p")), (std::vector<std::string>{"first", "early", "early-too", "late"}));
    EXPECT_TRUE(project_tabs(tabs, "none").empty());
}

TEST(TabRecords, NewTabTitleComesFromTheAgentElseTheCliKind) {
    settings::AgentEntry agent;
    agent.id = "claude-acp";
    agent.name = "Claude Code";
    struct Case {
        std::string cli_type;
        std::optional<std::string> agent_id;
        std::string title;
    };
    // A known agent's name wins over the CLI kind; an id that matches no agent falls back to the
    // kind. Kinds are compared with case, so "Claude" gets the general title "Session".
    for (const auto& c : std::vector<Case>{{"claude", std::nullopt, "Claude"},
                                           {"auggie", std::nullopt, "Auggie"},
                                           {"Claude", std::nullopt, "Session"},
                                           {"shell", std::nullopt, "Session"},
                                           {"auggie", "claude-acp", "Claude Code"},
                                           {"auggie", "missing", "Auggie"}}) {
        // The tab already there has order 4, so the appended one must get 5.
        Tabs tabs{tab("old", "p", 4)};
        append_tab(tabs, {agent}, {"new", "p", c.cli_type, c.agent_id, std::nullopt, "2024-05-01 09:03:07"});
        ASSERT_EQ(tabs.size(), 2u);
        const auto& t = tabs.back();
        EXPECT_EQ(t.title, c.title) << c.cli_type;
        EXPECT_EQ(t.agentId, c.agent_id);  // stored even when it names no agent
        EXPECT_EQ(t.tabOrder, 5);
        EXPECT_FALSE(t.customTitle);
        EXPECT_EQ(t.createdAt, "2024-05-01 09:03:07");
        EXPECT_EQ(t.updatedAt, t.createdAt);
    }
}

TEST(TabRecords, UpdateAppliesOnlyTheKeysGiven) {
    auto t = tab("a", "p", 0);
    t.acpSessionId = "agent-1";
    UpdateSessionRequest change;
    change.title = "Mine";
    apply_update(t, change, "now-1");
    EXPECT_EQ(t.title, "Mine");
    // Setting a title does not mark it as custom; that flag changes only when the request carries
    // it.
    EXPECT_FALSE(t.customTitle);
    EXPECT_EQ(t.acpSessionId, "agent-1");
    EXPECT_EQ(t.updatedAt, "now-1");

    // A request with no keys still moves updatedAt forward.
    apply_update(t, {}, "now-2");
    EXPECT_EQ(t.title, "Mine");
    EXPECT_EQ(t.updatedAt, "now-2");

    // Cleared so that keys from the earlier request are not applied again.
    change = {};
    change.customTitle = true;
    // This key has three states: absent leaves the stored id alone, null removes it, and a value
    // replaces it.
    change.acpSessionId = record::Tristate<std::string>::null();
    apply_update(t, change, "now-3");
    EXPECT_TRUE(t.customTitle);
    EXPECT_FALSE(t.acpSessionId);

    change = {};
    change.acpSessionId = record::Tristate<std::string>::of("agent-2");
    apply_update(t, change, "now-4");
    EXPECT_EQ(t.acpSessionId, "agent-2");
}

TEST(TabRecords, TabOrderFollowsTheListWithinTheProject) {
    struct Case {
        std::vector<std::string> list;
        std::vector<std::int32_t> orders;  // of a, b, c
    };
    // A tab's order becomes its position in the list. Unknown ids use up a position, so in a, x, b
    // the last gets 2. A repeated id takes its last position, so a, b, a gives 2 and 1. Tabs not
    // listed keep their 9, and so does a listed tab of another project.
    for (const auto& c : std::vector<Case>{{{"b", "a", "c"}, {1, 0, 2}},
                                           {{"a", "x", "b"}, {0, 2, 9}},
                                           {{"a", "b", "a"}, {2, 1, 9}},
                                           {{"a", "other"}, {0, 9, 9}},
                                           {{}, {9, 9, 9}}}) {
        Tabs tabs{tab("a", "p", 9), tab("b", "p", 9), tab("c", "p", 9), tab("other", "q", 9)};
        int stamps = 0;
        apply_tab_order(tabs, "p", c.list, [&] { return "now-" + std::to_string(++stamps); });
        EXPECT_EQ((std::vector<std::int32_t>{tabs[0].tabOrder, tabs[1].tabOrder, tabs[2].tabOrder}), c.orders);
        EXPECT_EQ(tabs[3].tabOrder, 9) << "other projects are never changed";
        // The time must change exactly for the tabs that were given a position. The starting order
        // 9 works as a marker because no list here is long enough to assign it.
        for (const auto& t : tabs) EXPECT_EQ(t.updatedAt == "2024-01-01 00:00:00", t.tabOrder == 9) << t.id;
    }
}

// Removal goes by id alone, across projects: both records named "a" go, one from p and one from q.
// The rest keep their order, and a second call finds nothing and returns 0.
TEST(TabRecords, RemoveTakesEveryRecordWithTheId) {
    Tabs tabs{tab("a", "p", 0), tab("b", "p", 1), tab("a", "q", 2), tab("c", "p", 3)};
    EXPECT_EQ(remove_tabs(tabs, "a"), 2u);
    EXPECT_EQ(ids(tabs), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(remove_tabs(tabs, "a"), 0u);
}

TEST(TabRecords, JsonLeavesOutAbsentValues) {
    auto t = tab("a", "p", 3);
    t.cliType = "auggie";
    // Unset optional values are left out instead of written as null. Once set, they appear between
    // cliType and createdAt, so the key order is part of what is checked.
    EXPECT_EQ(tab_json(t),
              R"({"id":"a","projectId":"p","title":"T","customTitle":false,"tabOrder":3,"cliType":"auggie",)"
              R"("createdAt":"2024-01-01 00:00:00","updatedAt":"2024-01-01 00:00:00"})");
    t.agentId = "x";
    t.connectionMode = "acp";
    t.acpSessionId = "s";
    EXPECT_EQ(tab_json(t),
              R"({"id":"a","projectId":"p","title":"T","customTitle":false,"tabOrder":3,"cliType":"auggie",)"
              R"("agentId":"x","connectionMode":"acp","acpSessionId":"s",)"
              R"("createdAt":"2024-01-01 00:00:00","updatedAt":"2024-01-01 00:00:00"})");
    EXPECT_EQ(tabs_json({}), "[]");
}

TEST(CliSession, KindIsABareProgramName) {
    // A leading dash and inner dots are allowed, but "." and ".." are not. Spaces, slashes, an
    // equals sign and shell characters are refused, so a kind cannot carry arguments, a path or a
    // variable assignment.
    for (std::string ok : {"claude", "auggie", "gemini-cli", "my_tool.v2", "-x"}) EXPECT_TRUE(is_cli_type(ok)) << ok;
    for (std::string bad : {"", ".", "..", "claude --yolo", "../bin/x", "/bin/sh", "A=1", "a;b", "a$(b)", "é"})
        EXPECT_FALSE(is_cli_type(bad)) << bad;
}

TEST(CliSession, CommandOverride) {
    std::optional<std::string> none;
    struct Case {
        std::string cli_type;
        bool fork;
        std::optional<std::string> auggie, claude, expected;
    };
    // The values are kind, fork, the auggie command, the claude command and the result. A
    // configured command applies only to its own kind, so claude ignores auggie's. Forking appends
    // the resume flags to that command, or to the bare kind if there is none: gemini ignores both
    // "a" and "c". With neither a command nor a fork there is no override.
    for (const auto& c : std::vector<Case>{
             {"claude", false, none, none, none},
             {"claude", true, none, none, "claude --resume --fork-session"},
             {"claude", true, none, "claude --model x", "claude --model x --resume --fork-session"},
             {"auggie", false, "auggie --quiet", none, "auggie --quiet"},
             {"claude", false, "auggie --quiet", none, none},
             {"gemini", true, "a", "c", "gemini --resume --fork-session"},
         })
        EXPECT_EQ(cli_command_override(c.cli_type, c.fork, c.auggie, c.claude), c.expected) << c.cli_type;
}

}  // namespace
}  // namespace kestrova::session_tabs
