/*
 * Covers who decides on an agent's permission requests and how the decision travels back. The
 * first tests map a session name, claw mode and setting to a PermissionPolicy. The rest send
 * requests to a client with a given policy. Some are answered at once, while others go out as
 * PermissionRequest events and wait until resolve_permission is called with the event's id or the
 * time runs out. The last test makes the same trip with a fake agent on the other end.
 */
#include <gtest/gtest.h>

#include "agent_harness.hpp"
#include "settings/app_settings.hpp"

namespace kestrova::acp::test {
namespace {

// Builds a request from pairs of option id and kind. The id also serves as the name, so the tests
// can compare options by one word.
Json request_with(const std::vector<std::pair<std::string, std::string>>& options) {
    Json list = Json::array();
    for (const auto& [id, kind] : options) list.push_back({{"optionId", id}, {"name", id}, {"kind", kind}});
    return {{"sessionId", "s"}, {"toolCall", {{"toolCallId", "t1"}, {"title", "Edit x"}}}, {"options", list}};
}

// Shortens an answer to one comparable string, such as "selected r1". An outcome other than
// "selected" reads as "cancelled".
std::string outcome_of(const Result& answer) {
    if (!answer) return "error " + answer.error().message;
    const Json& o = (*answer)["outcome"];
    return o["outcome"] == "selected" ? "selected " + o["optionId"].get<std::string>() : "cancelled";
}

TEST(ChoosePermissionPolicy, ClawsFollowTheirModeBrowserSessionsTheSetting) {
    struct Case {
        std::string session;
        std::optional<std::string> claw_mode;
        std::string setting;
        PermissionPolicy policy;
    };
    // A "claw:" name takes its policy from the mode and ignores the setting, so deny_all holds
    // even with allowAll. A missing or misspelled mode gives auto_approve, and the match is
    // case-sensitive: "Ask_via_ui" is not a mode and "Claw:c1" is not a claw. The goal session is
    // denied even with allowAll. The remaining names follow the setting.
    const Case cases[] = {
        {"claw:c1", "ask_via_telegram", "ask", PermissionPolicy::ask_via_telegram},
        {"claw:c1", "ask_via_ui", "ask", PermissionPolicy::ask_via_ui},
        {"claw:c1", "deny_all", "allowAll", PermissionPolicy::deny_all},
        {"claw:c1", "Ask_via_ui", "ask", PermissionPolicy::auto_approve},
        {"claw:c1", std::nullopt, "ask", PermissionPolicy::auto_approve},
        {"claw:", std::nullopt, "ask", PermissionPolicy::auto_approve},
        {"goal-abc-0", std::nullopt, "allowAll", PermissionPolicy::deny_all},
        {"8d1c4a9e-browser", std::nullopt, "ask", PermissionPolicy::ask_via_ui},
        {"Claw:c1", std::nullopt, "ask", PermissionPolicy::ask_via_ui},
        {"8d1c4a9e-browser", std::nullopt, "allowAll", PermissionPolicy::auto_approve},
    };
    for (const auto& c : cases) {
        // The view points into the table entry, which outlives the call.
        std::optional<std::string_view> mode;
        if (c.claw_mode) mode = *c.claw_mode;
        EXPECT_EQ(choose_permission_policy(c.session, mode, c.setting), c.policy) << c.session << " " << c.setting;
    }
}

TEST(ChoosePermissionPolicy, FromTheSettingsDocument) {
    settings::AppSettings doc;
    doc.claws.resize(2);
    doc.claws[0].id = "c1";
    doc.claws[0].permissionMode = "deny_all";
    // Two claws share an id on purpose: the first one decides, so the result is deny_all and not
    // ask_via_ui.
    doc.claws[1].id = "c1";
    doc.claws[1].permissionMode = "ask_via_ui";
    EXPECT_EQ(choose_permission_policy("claw:c1", doc), PermissionPolicy::deny_all);
    // No claw has the id c2, so this acts like a claw without a mode.
    EXPECT_EQ(choose_permission_policy("claw:c2", doc), PermissionPolicy::auto_approve);
    // Nothing has set autoApprovePermissions yet, so this checks the document's default, which
    // leads to asking.
    EXPECT_EQ(choose_permission_policy("browser", doc), PermissionPolicy::ask_via_ui);
    doc.autoApprovePermissions = "allowAll";
    EXPECT_EQ(choose_permission_policy("browser", doc), PermissionPolicy::auto_approve);
}

TEST(PermissionRequests, PoliciesThatAnswerWithoutAsking) {
    // The reject option comes first, so a policy that simply took the first option would fail the
    // auto_approve case.
    const std::vector<std::pair<std::string, std::string>> mixed = {
        {"r1", "reject_once"}, {"a2", "allow_always"}, {"a1", "allow_once"}};
    const std::vector<std::pair<std::string, std::string>> allow_only = {{"a1", "allow_once"}};
    struct Case {
        PermissionPolicy policy;
        std::vector<std::pair<std::string, std::string>> options;
        std::string outcome;
        std::string log;
    };
    // Denying needs a reject option to select. With only allow options the answer is cancelled, so
    // deny_all does not pick an option that allows.
    const Case cases[] = {
        {PermissionPolicy::auto_approve, mixed, "selected a2", "[acp-client] AutoApprove: auto-approving tool="},
        {PermissionPolicy::deny_all, mixed, "selected r1", "[acp-client] DenyAll: auto-denying tool="},
        {PermissionPolicy::deny_all, allow_only, "cancelled",
         "[acp-client] DenyAll: no deny option found, returning Cancelled"},
    };
    for (const auto& c : cases) {
        ClientHarness h(c.policy);
        auto answer = h.call([&]() { return h.client->request_permission(request_with(c.options)); });
        EXPECT_EQ(outcome_of(answer), c.outcome);
        EXPECT_TRUE(h.log.contains(c.log));
        EXPECT_TRUE(
            h.log.contains(R"([acp-client] request_permission called: tool={"toolCallId":"t1","title":"Edit x"})"));
        // A policy that decides by itself must not also put a question to the user.
        EXPECT_TRUE(h.drain_events().empty());
    }
}

TEST(PermissionRequests, AskingPutsTheQuestionOutAndTakesTheAnswer) {
    ClientHarness h(PermissionPolicy::ask_via_ui);
    // Both requests run as futures because each waits for its answer; a blocking call here would
    // keep the test from ever giving one.
    auto first = spawn_future(h.io.executor(), [&]() {
        return h.client->request_permission(request_with({{"a1", "allow_once"}, {"r1", "reject_once"}}));
    });
    auto second = spawn_future(h.io.executor(), [&]() {
        return h.client->request_permission(request_with({{"a1", "allow_once"}, {"r1", "reject_once"}}));
    });
    auto e1 = h.next_event();
    auto e2 = h.next_event();
    ASSERT_TRUE(e1 && e2);
    // The pointers refer into e1 and e2, so both events must stay alive while q1 and q2 are in
    // use.
    auto* q1 = e1->get_if<AcpEvent::PermissionRequest>();
    auto* q2 = e2->get_if<AcpEvent::PermissionRequest>();
    ASSERT_TRUE(q1 && q2);
    // The id is what ties an answer to its question, as both requests have the same tool call and
    // options.
    EXPECT_EQ(q1->request_id.size(), 36u);
    EXPECT_EQ(q1->tool_call.dump(), R"({"toolCallId":"t1","title":"Edit x"})");
    EXPECT_EQ(q1->options[1].dump(), R"({"optionId":"r1","name":"r1","kind":"reject_once"})");
    // Answered out of order; the second answer names an option that was never offered.
    EXPECT_TRUE(h.on_io([&] { return h.client->resolve_permission(q2->request_id, "made-up"); }));
    // The made-up option above still counts as an answer and returns true, but its request ends as
    // cancelled. This one names an offered option and selects it.
    EXPECT_TRUE(h.on_io([&] { return h.client->resolve_permission(q1->request_id, "r1"); }));
    EXPECT_EQ(outcome_of(first.get()), "selected r1");
    EXPECT_EQ(outcome_of(second.get()), "cancelled");
    // An answered question is closed, so a second answer returns false and cannot change the
    // outcome.
    EXPECT_FALSE(h.on_io([&] { return h.client->resolve_permission(q1->request_id, "a1"); }));
}

TEST(PermissionRequests, AutoApproveWithoutAllowOptionAsksAndTimesOutCancelled) {
    ClientOptions options;
    // Short enough to keep the test quick, yet it leaves time to see the question before it
    // expires.
    options.permission_timeout = std::chrono::milliseconds(200);
    ClientHarness h(PermissionPolicy::auto_approve, options);
    auto answer = spawn_future(h.io.executor(), [&]() {
        // With only a reject option there is nothing to approve, so the policy falls back to
        // asking instead of selecting r1.
        return h.client->request_permission(request_with({{"r1", "reject_once"}}));
    });
    auto event = h.next_event();
    ASSERT_TRUE(event && event->get_if<AcpEvent::PermissionRequest>());
    // Nobody answers, so get() returns only when the timeout cancels the request.
    EXPECT_EQ(outcome_of(answer.get()), "cancelled");
    std::string id = event->get_if<AcpEvent::PermissionRequest>()->request_id;
    // A late answer finds no open question, and the count of 0 shows that the timeout removed the
    // entry.
    EXPECT_FALSE(h.on_io([&] { return h.client->resolve_permission(id, "r1"); }));
    EXPECT_EQ(h.on_io([&] { return h.client->open_permission_questions(); }), 0u);
}

TEST(PermissionRequests, RoundTripWithAnAgent) {
    // The second request has no toolCall, so it is refused as invalid parameters and is not put
    // out as a question.
    FakeAgent agent(R"({"steps":[{"request":"session/request_permission","as":"perm","params":
        {"sessionId":"fake-session","toolCall":{"toolCallId":"t9","title":"Run ls"},
         "options":[{"optionId":"yes","name":"Yes","kind":"allow_once"},{"optionId":"no","name":"No","kind":"reject_once"}]}},
        {"request":"session/request_permission","as":"bad","params":{"sessionId":"fake-session","options":[]}}]})",
                    PermissionPolicy::ask_via_ui);
    auto event = agent.next_event();
    ASSERT_TRUE(event);
    auto* question = event->get_if<AcpEvent::PermissionRequest>();
    ASSERT_TRUE(question);
    // Runs on the I/O thread, where the client works, and not on the test's own thread.
    EXPECT_TRUE(agent.on_io([&] { return agent.client->resolve_permission(question->request_id, "yes"); }));
    EXPECT_EQ(agent.reply("perm")["result"].dump(), R"({"outcome":{"outcome":"selected","optionId":"yes"}})");
    EXPECT_EQ(agent.reply("bad")["error"].dump(), R"({"code":-32602,"message":"Invalid params"})");
}

}  // namespace
}  // namespace kestrova::acp::test
