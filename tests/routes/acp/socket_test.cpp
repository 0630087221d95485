// The session socket against the fake agent: replay by after_seq, the reset
// frame, live events, client messages, client counts and the end of the
// relay when the connection goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "routes/acp/acp.hpp"
#include "support/live_agent_app.hpp"
#include "support/log_capture.hpp"

namespace kestrova::test {
namespace {

const ordered_json three_chunks = {{"on_prompt", {{{"flood", 3}}}}};

std::string prompt(const std::string& text) { return ordered_json{{"type", "prompt"}, {"text", text}}.dump(); }

TEST(SessionSocket, ReplaysAfterSeqResetsAndGoesLive) {
    LiveApp t(three_chunks);
    ASSERT_EQ(t.spawn("s1").status, 200u);

    std::vector<ordered_json> turn;
    {
        WsClient ws(t.port(), t.socket_path("s1"));
        ws.send_text(prompt("one"));
        turn = frames_until(ws, "prompt_end");
        ws.close();
    }
    ASSERT_GE(turn.size(), 5u);
    EXPECT_EQ(turn.front()["type"], "prompt_start");
    EXPECT_EQ(turn.front()["text"], "one");
    EXPECT_EQ(keys_of(turn.front()), (std::vector<std::string>{"type", "text", "seq"}));
    auto seqs = seqs_of(turn);
    EXPECT_TRUE(consecutive(seqs));
    const auto last = seqs.back();
    auto status = t.status("s1");
    EXPECT_EQ(status["alive"], true);
    EXPECT_EQ(status["isProcessing"], false);
    EXPECT_EQ(status["lastSeq"], last);

    // The client saw the first two events: exactly the rest comes, then live ones.
    {
        WsClient ws(t.port(), t.socket_path("s1", seqs[1]));
        std::vector<std::uint64_t> replayed;
        for (std::size_t i = 2; i < turn.size(); ++i) {
            auto frame = next_frame(ws);
            EXPECT_EQ(frame, turn[i]);
            replayed.push_back(frame.value("seq", std::uint64_t{0}));
        }
        EXPECT_EQ(replayed, std::vector<std::uint64_t>(seqs.begin() + 2, seqs.end()));
        ws.send_text(prompt("two"));
        auto live = next_frame(ws);
        EXPECT_EQ(live["type"], "prompt_start");
        EXPECT_EQ(live["seq"], last + 1);
        frames_until(ws, "prompt_end");
    }

    // A number beyond the log: the reset frame, no replay, then live events.
    const auto newest = t.status("s1")["lastSeq"].get<std::uint64_t>();
    {
        WsClient ws(t.port(), t.socket_path("s1", newest + 5));
        EXPECT_EQ(next_frame(ws), ordered_json::parse(R"({"type":"session_reset"})"));
        ws.send_text(prompt("three"));
        auto live = next_frame(ws);
        EXPECT_EQ(live["text"], "three");
        EXPECT_EQ(live["seq"], newest + 1);
        frames_until(ws, "prompt_end");
    }

    // The newest number: neither reset nor replay. Zero: everything logged.
    const auto newer = t.status("s1")["lastSeq"].get<std::uint64_t>();
    {
        WsClient ws(t.port(), t.socket_path("s1", newer));
        ws.send_text(prompt("four"));
        EXPECT_EQ(next_frame(ws)["seq"], newer + 1);
        frames_until(ws, "prompt_end");
    }
    const auto total = t.status("s1")["lastSeq"].get<std::uint64_t>();
    WsClient all(t.port(), "/api/acp/s1/ws?after_seq=%2B0");
    std::vector<std::uint64_t> everything;
    while (everything.size() < total) everything.push_back(next_frame(all)["seq"].get<std::uint64_t>());
    EXPECT_EQ(everything.front(), 1u);
    EXPECT_TRUE(consecutive(everything));
}

TEST(SessionSocket, DropsMalformedMessagesAndKeepsReading) {
    LiveApp t(three_chunks);
    ASSERT_EQ(t.spawn("s1").status, 200u);
    WsClient ws(t.port(), t.socket_path("s1"));
    for (const char* text :
         {"not json", R"({"type":7})", R"({"type":"Prompt","text":"x"})", R"({"type":"prompt"})",
          R"({"type":"prompt","text":5})", R"({"type":"set_config_option","optionId":"o","value":true})",
          R"({"type":"permission_response","requestId":"no-such-request","outcome":"selected","optionId":"x"})", "[]",
          R"({"type":"prompt","text":"a"} trailing)"})
        ws.send_text(text);
    ws.send_text(prompt("valid"));
    // Had any of the above become a prompt, its start would come first.
    auto first = next_frame(ws);
    EXPECT_EQ(first["type"], "prompt_start");
    EXPECT_EQ(first["text"], "valid");
    frames_until(ws, "prompt_end");
    EXPECT_EQ(t.status("s1")["alive"], true);
}

TEST(SessionSocket, UnknownSessionsAndBadQueries) {
    LiveApp t(three_chunks);
    {
        WsClient ws(t.port(), t.socket_path("nobody", 0));
        EXPECT_FALSE(ws.read()) << "closed without a frame";
        EXPECT_EQ(ws.close_code(), 0) << "dropped without a close frame";
    }
    auto c = t.client();
    for (const char* query :
         {"after_seq=abc", "after_seq=-1", "after_seq=18446744073709551616", "after_seq=", "after_seq=1&after_seq=2"})
        EXPECT_EQ(c.get(std::string("/api/acp/s1/ws?") + query).status, 400u) << query;
    EXPECT_EQ(c.get("/api/acp/nobody/status").body, R"({"alive":false})");
    auto kill = c.send(HttpRequest{"DELETE", "/api/acp/nobody", {}, {}});
    EXPECT_EQ(kill.status, 204u);
    EXPECT_EQ(kill.body, "");
}

TEST(SessionSocket, AMessageOverTheSocketsLimitClosesIt) {
    LiveApp t(three_chunks);
    ASSERT_EQ(t.spawn("s1").status, 200u);
    WsClient ws(t.port(), t.socket_path("s1"));
    // White space after the JSON object fills the message up to the limit.
    std::string within = prompt("within");
    within.resize(routes::acp::max_client_message_bytes, ' ');
    ws.send_text(within);
    auto turn = frames_until(ws, "prompt_end");
    ASSERT_FALSE(turn.empty());
    EXPECT_EQ(turn.front()["text"], "within");

    // Had the socket taken the larger message, it would run the next one.
    ws.send_text(std::string(routes::acp::max_client_message_bytes + 1, ' '));
    ws.send_text(prompt("after"));
    EXPECT_FALSE(ws.read());
    EXPECT_EQ(ws.close_code(), 1009);
    EXPECT_EQ(t.status("s1")["alive"], true) << "the session outlives its socket";
}

TEST(SessionSocket, ClientCountsDecideWhetherCloseDetachesOrDeletes) {
    LiveApp t(three_chunks, {agent_tab("s1")});
    ASSERT_EQ(t.spawn("s1").status, 200u);
    auto c = t.client();
    auto count = [&] { return t.manager().ws_client_count("s1").value_or(99); };

    auto first = std::make_unique<WsClient>(t.port(), t.socket_path("s1"));
    auto second = std::make_unique<WsClient>(t.port(), t.socket_path("s1"));
    ASSERT_TRUE(eventually([&] { return count() == 2; }));
    first->send_text(prompt("remember me"));
    frames_until(*first, "prompt_end");
    frames_until(*second, "prompt_end");

    auto live = ordered_json::parse(c.get("/api/sessions/live").body);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0]["sessionId"], "s1");
    EXPECT_EQ(live[0]["connectionMode"], "acp");
    EXPECT_EQ(live[0]["agentName"], "Fake agent");
    EXPECT_EQ(live[0]["projectName"], "First");
    EXPECT_EQ(live[0]["wsClients"], 2);
    EXPECT_EQ(live[0]["lastMessage"], "remember me");
    EXPECT_TRUE(live[0]["lastMessageAt"].get<std::string>().ends_with("+00:00"));

    auto close = [&] { return c.send(HttpRequest{"DELETE", "/api/sessions/s1/close", {}, {}}); };
    EXPECT_EQ(close().body, R"({"action":"detached"})");
    first->close();
    ASSERT_TRUE(eventually([&] { return count() == 1; }));
    EXPECT_EQ(close().body, R"({"action":"detached"})");
    second->close();
    ASSERT_TRUE(eventually([&] { return count() == 0; }));

    auto deleted = close();
    EXPECT_EQ(deleted.status, 200u);
    EXPECT_EQ(deleted.body, R"({"action":"deleted"})");
    EXPECT_FALSE(t.manager().is_alive("s1"));
    EXPECT_TRUE(t.app.saved().value().sessions.empty());
    EXPECT_EQ(c.get("/api/sessions/live").body, "[]");
}

TEST(SessionSocket, KillEndsTheAttachedClients) {
    LiveApp t(three_chunks);
    ASSERT_EQ(t.spawn("s1").status, 200u);
    WsClient ws(t.port(), t.socket_path("s1"));
    ASSERT_TRUE(eventually([&] { return t.manager().ws_client_count("s1") == 1u; }));

    auto c = t.client();
    EXPECT_EQ(c.send(HttpRequest{"DELETE", "/api/acp/s1", {}, {}}).status, 204u);
    // The agent's end may still come as an event; then the socket closes.
    while (auto frame = ws.read()) EXPECT_EQ(ordered_json::parse(*frame)["type"], "error") << *frame;
    EXPECT_EQ(t.status("s1"), ordered_json::parse(R"({"alive":false})"));
    EXPECT_EQ(c.send(HttpRequest{"DELETE", "/api/acp/s1", {}, {}}).status, 204u);
}

// A client that reads nothing while the agent floods the session: its relay
// falls behind the broadcast and takes what it missed from the event log, so
// whatever was lost, the whole turn as logged arrives. A short relay makes the
// client lag within a flood that the log holds whole.
TEST(SessionSocket, LaggingClientRecoversFromTheLog) {
    LogCapture log;
    LiveApp t(ordered_json{{"on_prompt", {{{"flood", 9000}}}}}, {}, {}, {.relay_capacity = 16});
    ASSERT_EQ(t.spawn("s1").status, 200u);
    WsClient ws(t.port(), t.socket_path("s1"));
    ws.send_text(prompt("flood"));
    // The turn is over once its end is logged (a flood may also cost the log some events).
    auto session = t.manager().get_session_state("s1");
    ASSERT_TRUE(session);
    ASSERT_TRUE(eventually(
        [&] {
        std::lock_guard lock(session->mutex);
        const auto& events = session->log.events();
        return !events.empty() && events.back().event->kind() == "prompt_end";
        },
        std::chrono::seconds(120)));
    std::vector<std::uint64_t> turn;
    {
        std::lock_guard lock(session->mutex);
        const auto& events = session->log.events();
        auto start = std::find_if(events.rbegin(), events.rend(),
                                  [](const auto& logged) { return logged.event->kind() == "prompt_start"; });
        ASSERT_NE(start, events.rend());
        for (auto it = start.base() - 1; it != events.end(); ++it) turn.push_back(it->seq);
    }

    std::set<std::uint64_t> seen;
    for (;;) {
        auto frame = next_frame(ws);
        ASSERT_FALSE(frame.is_null());
        seen.insert(frame["seq"].get<std::uint64_t>());
        if (frame["type"] == "prompt_end") break;
    }
    ASSERT_GT(turn.size(), 8000u);
    for (std::uint64_t seq : turn) ASSERT_TRUE(seen.contains(seq)) << seq;
    EXPECT_FALSE(log.with("[acp-ws] Lagged by ").empty());
}

}  // namespace
}  // namespace kestrova::test
