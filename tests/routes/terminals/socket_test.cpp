/*
 * Tests the terminal's WebSocket with real shells behind it, and the output relay by itself with
 * values queued in advance. In the socket tests a terminal is started first and a client connects
 * to it by id; text frames carry JSON input to the shell, and Conversation gathers what comes
 * back. A new client first gets a replay of earlier output, then live messages. The terminal
 * echoes typed lines, so many commands are written so that the awaited text appears in the shell's
 * answer but not in the echo.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "routes/terminals/terminals.hpp"
#include "support/eventually.hpp"
#include "support/io_threads.hpp"
#include "support/test_server.hpp"
#include "support/ws_client.hpp"
#include "terminal/fixture.hpp"

namespace kestrova::test {
namespace {

using nlohmann::json;

// A terminal socket route on a test server, with short pauses and pings.
class SocketTest : public ManagerTest {
protected:
    SocketTest() {
        options.delays = {50ms, 20ms, 30ms};
        // Short enough for several pings to fall into the 900 ms that a later test spends
        // listening.
        options.timing.keep_alive = 300ms;
        http::Router router;
        // The handler keeps `this` and reads `options` and `manager` on each request, so the
        // fixture must outlive the server.
        router.route("/ws/{id}").get([this](http::Request& req) -> Task<http::Response> {
            co_return routes::terminals::terminal_ws(req, manager, std::string(*req.param("id")), options);
        });
        server.emplace(std::move(router).handler());
    }
    // Stops the server while `options` and the manager of the base class still exist, since its
    // handlers use both.
    ~SocketTest() override { server.reset(); }

    std::unique_ptr<WsClient> connect(const std::string& id) {
        return std::make_unique<WsClient>(server->port(), "/ws/" + id);
    }

    routes::terminals::SocketOptions options;
    std::optional<TestServer> server;
};

// Reads messages, gathering output text, until `done` holds for the gathered state.
struct Conversation {
    // Only a reference: the client must live longer than the conversation.
    WsClient& socket;
    std::string output;
    std::vector<json> messages;

    // The condition is tested before reading, so a state already reached returns at once without
    // using up a message. False means that the socket closed or stayed silent for too long.
    bool read_until(const std::function<bool()>& done) {
        while (!done()) {
            auto text = socket.read(patience);
            if (!text) return false;
            auto message = json::parse(*text);
            if (message["type"] == "output") output += message["data"].get<std::string>();
            messages.push_back(std::move(message));
        }
        return true;
    }
    // Searches all the text gathered so far, so a needle split over two messages is found.
    bool read_until_output(const std::string& needle) {
        return read_until([&] { return output.find(needle) != std::string::npos; });
    }
    // Looks at the last message alone, which leaves the awaited one at messages.back() for the
    // caller to check.
    bool read_until_type(const std::string& type) {
        return read_until([&] { return !messages.empty() && messages.back()["type"] == type; });
    }
};

std::string input(const std::string& data) { return json{{"type", "input"}, {"data", data}}.dump(); }

TEST_F(SocketTest, TypedCommandIsReadBack) {
    auto id = start("/bin/sh");
    auto socket = connect(id);
    Conversation c{*socket};
    socket->send_text(input("echo hi\r"));
    // The typed line is echoed, then the shell answers (after its prompt when that came late).
    auto answered = [&] { return c.output.find("hi\r\n", c.output.find("echo hi\r\n") + 9) != std::string::npos; };
    // The 9 is the length of "echo hi" with its line end, so the search starts behind the echoed
    // line and the "hi" inside it does not count.
    EXPECT_TRUE(c.read_until(answered)) << c.output;
}

TEST_F(SocketTest, ReplayStartsAfterTheLastClearWithoutQueryReplies) {
    // The "A" and the clear itself are dropped from the replay, and so is the cursor position
    // reply "\033[12;40R". The last sequence, which switches on bracketed paste, is a mode the
    // client needs and stays.
    auto id = start("/bin/sh", {"-c", "printf 'A\\033[2J\\033[HB\\033[12;40Rx\\033[?2004h'; exec sleep 1000"});
    // The reader is taken before the state is checked, so an event that arrives between the check
    // and next() is not missed. Waiting for ready puts all the output into the replay.
    auto events = reader(id);
    while (!manager->subscribe_output(id)->ready) ASSERT_TRUE(events.next());
    auto socket = connect(id);
    auto first = socket->read(patience);
    ASSERT_TRUE(first);
    EXPECT_EQ(json::parse(*first), (json{{"type", "output"}, {"data", "Bx\x1b[?2004h"}}));
    auto second = socket->read(patience);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, R"({"type":"ready"})");
}

TEST_F(SocketTest, UnknownTerminalClosesWithoutAMessage) {
    auto socket = connect("no-such-terminal");
    // read() returns nothing on a time-out too, so closed() is needed to tell the two apart.
    EXPECT_FALSE(socket->read(patience));
    EXPECT_TRUE(socket->closed());
    EXPECT_EQ(socket->close_code(), 0) << "dropped without a close frame";
}

TEST_F(SocketTest, AMessageOverTheSocketsLimitClosesIt) {
    auto id = start("/bin/sh");
    auto socket = connect(id);
    Conversation c{*socket};
    // White space after the JSON object fills the message up to the limit.
    std::string within = input("echo with''in\r");
    // Exactly the limit, which is still accepted; the next message is one byte longer.
    within.resize(routes::terminals::max_client_message_bytes, ' ');
    socket->send_text(within);
    EXPECT_TRUE(c.read_until_output("within")) << c.output;

    // Had the socket taken the larger message, it would run the next one.
    socket->send_text(std::string(routes::terminals::max_client_message_bytes + 1, ' '));
    socket->send_text(input("echo aft''er\r"));
    EXPECT_FALSE(c.read_until_output("after")) << c.output;
    EXPECT_TRUE(socket->closed());
    // 1009 is the WebSocket close code for a message that is too big.
    EXPECT_EQ(socket->close_code(), 1009);
}

TEST_F(SocketTest, ClientsAreCountedAndTheLastOneLeavingIsRecorded) {
    auto id = start("/bin/sh");
    // Polled, because the server counts a client some time after its connection opens or closes.
    auto wait_count = [&](std::uint32_t n) { return eventually([&] { return manager->ws_client_count(id) == n; }); };
    auto a = connect(id);
    auto b = connect(id);
    EXPECT_TRUE(wait_count(2));
    a->close();
    EXPECT_TRUE(wait_count(1));
    b->close();
    EXPECT_TRUE(wait_count(0));
}

TEST_F(SocketTest, MalformedAndUnknownMessagesAreDroppedSilently) {
    auto id = start("/bin/sh");
    auto socket = connect(id);
    Conversation c{*socket};
    // Each row breaks one rule: the exact type name, a string as data, no repeated keys, nothing
    // after the object, and sizes that are whole numbers from 0 to 65535. The BAD markers would
    // show up in the output if a row were typed.
    for (const char* bad : {
             "not json",
             R"({"type":"Input","data":"echo BAD1\r"})",
             R"({"type":"input"})",
             R"({"type":"input","data":7})",
             R"({"type":"input","data":null})",
             R"({"type":"input","data":"echo BAD2\r","data":"echo BAD3\r"})",
             R"({"type":"input","type":"input","data":"echo BAD4\r"})",
             R"({"type":"input","data":"echo BAD5\r"} x)",
             R"({"type":"resize","cols":70000,"rows":10})",
             R"({"type":"resize","cols":80.0,"rows":10})",
             R"({"type":"resize","cols":-1,"rows":10})",
             R"({"type":"resize","cols":"80","rows":10})",
             R"({"type":"unknown","data":"echo BAD7\r"})",
             R"({"type":"slash-command-part"})",
         })
        socket->send_text(bad);
    // Valid input, but in a binary frame, which is ignored as well.
    socket->send_binary(input("echo BAD8\r"));
    // Field order and unknown keys do not matter.
    socket->send_text(R"( {"data":"echo $((40+2))\r","type":"input","extra":{"a":[1,2]}} )");
    EXPECT_TRUE(c.read_until_output("42\r\n")) << c.output;
    EXPECT_EQ(c.output.find("BAD"), std::string::npos) << c.output;
    // This sequence opens a bracketed paste and would appear if the slash-command-part without
    // args had been typed.
    EXPECT_EQ(c.output.find("\x1b[200~"), std::string::npos);
}

TEST_F(SocketTest, ResizeToZeroIsRefusedAndTheLargestSizeAccepted) {
    auto id = start("/bin/sh");
    auto socket = connect(id);
    Conversation c{*socket};
    // The size stays at 24 rows and 80 columns, in the order that stty prints them.
    socket->send_text(R"({"type":"resize","cols":0,"rows":0})");
    // The shell turns the marker into "end-2"; the echo does not contain that text, so finding it
    // means that stty has finished.
    socket->send_text(input("stty size; echo end-$((1+1))\r"));
    ASSERT_TRUE(c.read_until_output("end-2"));
    EXPECT_NE(c.output.find("24 80\r\n"), std::string::npos) << c.output;
    // The largest value that fits the 16-bit fields of a terminal size.
    socket->send_text(R"({"type":"resize","cols":65535,"rows":65535})");
    socket->send_text(input("stty size; echo end-$((2+1))\r"));
    ASSERT_TRUE(c.read_until_output("end-3"));
    EXPECT_NE(c.output.find("65535 65535\r\n"), std::string::npos) << c.output;
}

TEST_F(SocketTest, SubmitTypesSlashCommandsPieceByPieceAndKeystrokesWaitForIt) {
    // Raw mode without echo passes each byte on as it comes, and cat -v makes it visible: ESC as
    // ^[, carriage return as ^M. "raw" is printed after the mode is set, so nothing may be sent
    // before it is seen.
    auto id = start("/bin/sh", {"-c", "stty raw -echo; echo raw; exec cat -v"});
    auto socket = connect(id);
    Conversation c{*socket};
    ASSERT_TRUE(c.read_until_output("raw"));
    socket->send_text(json{{"type", "submit"}, {"data", "/model opus"}}.dump());
    // Sent while the slash command is still being typed with pauses; it must not land between its
    // pieces.
    socket->send_text(input("K"));
    socket->send_text(json{{"type", "submit"}, {"data", "ls -la"}}.dump());
    socket->send_text(json{{"type", "submit"}, {"data", ""}}.dump());
    socket->send_text(json{{"type", "slash-command-part"}, {"args", "x y"}}.dump());
    // The slash command is typed as its name, a tab, the pasted " opus" and Enter; only then comes
    // K. Plain text is pasted in brackets and entered, the empty submit is Enter alone, and the
    // args are pasted like plain text.
    const std::string expected = "/model\t^[[200~ opus^[[201~^MK^[[200~ls -la^[[201~^M^M^[[200~x y^[[201~^M";
    EXPECT_TRUE(c.read_until_output(expected)) << c.output;
}

TEST_F(SocketTest, LongPastesAreWrittenInPieces) {
    auto id = start("/bin/sh", {"-c", "stty raw -echo; echo raw; exec cat -v"});
    auto socket = connect(id);
    Conversation c{*socket};
    ASSERT_TRUE(c.read_until_output("raw"));
    // However the paste is cut, the pieces must join without a gap between one pair of paste
    // brackets.
    std::string text(2500, 'p');
    socket->send_text(json{{"type", "submit"}, {"data", text}}.dump());
    EXPECT_TRUE(c.read_until_output("^[[200~" + text + "^[[201~^M"));
}

TEST_F(SocketTest, BurstsAreBatchedAndEventsKeepTheirPlace) {
    // The read holds the burst back until the client is connected and sends Enter, so it arrives
    // live and not as a replay.
    auto id = start("/bin/sh", {"-c", "read x; head -c 300000 /dev/zero | tr '\\0' a; exit 3"});
    auto socket = connect(id);
    Conversation c{*socket};
    socket->send_text(input("\r"));
    // Reading stops at the exit, so the full count of 300000 below shows that no output was
    // overtaken by the event.
    ASSERT_TRUE(c.read_until_type("exit"));
    EXPECT_EQ(c.messages.back(), (json{{"type", "exit"}, {"code", 3}}));
    std::size_t outputs = 0, largest = 0;
    for (const auto& m : c.messages)
        if (m["type"] == "output") {
            ++outputs;
            largest = std::max(largest, m["data"].get<std::string>().size());
        }
    EXPECT_EQ(std::count(c.output.begin(), c.output.end(), 'a'), 300000);
    // 300000 / 4096 gives 73, so on average a message must carry more than 4096 bytes.
    EXPECT_LT(outputs, 300000u / 4096) << "output is gathered into fewer messages than reads";
    EXPECT_GT(largest, 4096u);
    // The relay goes on after the exit: pings still come.
    int pings = socket->pings();
    // Three times the keep-alive interval. Pings are counted but not returned as messages, so the
    // read ends by time-out with the socket still open.
    EXPECT_FALSE(socket->read(std::chrono::milliseconds(900)));
    EXPECT_TRUE(socket->timed_out());
    EXPECT_GT(socket->pings(), pings);
}

// The relay alone, fed by a broadcast the test fills before it starts.
class RelayTest : public ::testing::Test {
protected:
    RelayTest() {
        http::Router router;
        router.route("/relay/{kind}").get([this](http::Request& req) -> Task<http::Response> {
            bool with_activity = req.param("kind") == "activity";
            co_return http::websocket_upgrade(
                req, [this, with_activity](http::WebSocket& socket) { return relay(socket, with_activity); });
        });
        server.emplace(std::move(router).handler());
    }

    // The broadcasts are locals of this coroutine and stay alive until send_output has returned.
    static Task<void> relay(http::WebSocket& socket, bool with_activity) {
        using terminal::TerminalEvent;
        util::Broadcast<TerminalEvent> output(terminal::broadcast_capacity);
        util::Broadcast<terminal::TerminalActivity> activity(terminal::broadcast_capacity);
        // Both receivers exist before anything is sent, so the values wait in them when the relay
        // starts.
        auto output_rx = output.subscribe();
        auto activity_rx = activity.subscribe();
        // Named: g++ 12 destroys braced arguments of a co_await expression twice.
        routes::terminals::RelayTiming timing;
        if (with_activity) {
            output.send({TerminalEvent::Output{"x"}});
            activity.send({"src/a.cpp", "done", 17, terminal::ActivityKind::edit});
            activity.send({"thinking", std::nullopt, 18, terminal::ActivityKind::tool_result});
            // The output broadcast stays open in this branch, so the closed activity stream is
            // what ends the relay. In the other branch it is the closed output.
            activity.close();
            co_await routes::terminals::send_output(socket, std::move(output_rx), std::move(activity_rx), timing);
        } else {
            for (int i = 0; i < 20; ++i) output.send({TerminalEvent::Output{std::string(4096, 'a')}});
            output.send({TerminalEvent::Exit{-1}});
            output.close();
            co_await routes::terminals::send_output(socket, std::move(output_rx), std::nullopt, timing);
        }
    }

    // The loop also ends on a time-out, so the check on closed() makes sure that the relay really
    // finished.
    std::vector<std::string> messages(const std::string& target) {
        WsClient socket(server->port(), target);
        std::vector<std::string> got;
        while (auto message = socket.read(patience)) got.push_back(*message);
        EXPECT_TRUE(socket.closed());
        return got;
    }

    std::optional<TestServer> server;
};

TEST_F(RelayTest, QueuedOutputIsGatheredIntoLargeMessages) {
    // Twenty queued pieces of 4 KiB: at most 64 KiB a message, all before the event behind them
    // (on an idle machine 64 KiB and 16 KiB; a slow one may flush earlier).
    auto got = messages("/relay/output");
    // 20 * 4096 is 81920 bytes, more than one message of 65536 may hold: at least two outputs and
    // the exit.
    ASSERT_GE(got.size(), 3u);
    EXPECT_LT(got.size(), 20u);
    EXPECT_EQ(got.back(), R"({"type":"exit","code":-1})");
    std::size_t total = 0;
    // Leaves out the last message, which is the exit and has no data.
    for (std::size_t i = 0; i + 1 < got.size(); ++i) {
        auto size = json::parse(got[i])["data"].get<std::string>().size();
        EXPECT_LE(size, 65536u);
        // Queued pieces are joined whole and not cut, so each size is a multiple of 4096.
        EXPECT_EQ(size % 4096, 0u);
        total += size;
    }
    EXPECT_EQ(total, 20u * 4096);
}

TEST_F(RelayTest, ActivityRecordsBecomeTheirMessages) {
    auto got = messages("/relay/activity");
    EXPECT_EQ(got, (std::vector<std::string>{
                       R"({"type":"output","data":"x"})",
                       R"({"type":"activity","kind":"edit","detail":"src/a.cpp","ts":17,"status":"done"})",
                       R"({"type":"activity","kind":"toolResult","detail":"thinking","ts":18})",
                   }));
}

TEST_F(SocketTest, RemovingTheTerminalClosesItsSockets) {
    auto id = start("/bin/sh");
    auto socket = connect(id);
    Conversation c{*socket};
    socket->send_text(input("echo $((6*7))\r"));
    // Makes sure that the client is attached to a live shell before the terminal is removed.
    ASSERT_TRUE(c.read_until_output("42"));
    ASSERT_TRUE(kill(id));
    // Messages still on their way are read and dropped until the socket closes.
    while (socket->read(patience)) {
    }
    EXPECT_TRUE(socket->closed());
}

TEST_F(SocketTest, EventsBecomeTheirMessages) {
    // The read keeps the shell silent, which brings the slow_start message. The sequence printed
    // afterwards reports the folder as a file URL, of which only the path "/srv/x" is passed on.
    auto id = start("/bin/sh", {"-c", "read x; printf '\\033]7;file://h/srv/x\\a'; sleep 1000"});
    auto socket = connect(id);
    Conversation c{*socket};
    ASSERT_TRUE(c.read_until_type("slow_start"));
    EXPECT_EQ(c.messages.back(), (json{{"type", "slow_start"}, {"elapsed", 1}}));
    socket->send_text(input("\r"));
    ASSERT_TRUE(c.read_until_type("cwd"));
    EXPECT_EQ(c.messages.back(), (json{{"type", "cwd"}, {"path", "/srv/x"}}));
}

TEST_F(SocketTest, AgentTerminalReplaysSubmittedTexts) {
    // Holds the script and must stay until the end of the test, as the terminal runs it.
    TempDir bin;
    // A prompt, then a line the activity parser reads as thinking.
    auto fake = write_script(bin.path(), "fake-claude",
                             "#!/bin/sh\nstty -echo\necho ready\nprintf '> \\n~ pondering\\n'\nexec cat\n");
    auto id = run_on(io, [&]() {
        return manager->spawn_cli_terminal("session-1", dir.path().string(), "claude", fake.string(), std::nullopt,
                                           std::nullopt);
    });
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_TRUE(manager->project_terminal_ids("__auggie__").size() == 1);
    {
        // The scope closes the first client before the second connects, so what the second one
        // gets comes from the replay.
        auto socket = connect("session-1");
        Conversation c{*socket};
        ASSERT_TRUE(c.read_until_type("activity"));
        EXPECT_EQ(c.messages.back()["kind"], "think");
        EXPECT_EQ(c.messages.back()["detail"], "pondering");
        socket->send_text(json{{"type", "submit"}, {"data", "hello agent"}}.dump());
        // The script switched the echo off, so this text comes from cat and shows that the
        // submitted message was delivered.
        ASSERT_TRUE(c.read_until_output("hello agent"));
    }
    auto later = connect("session-1");
    Conversation c{*later};
    ASSERT_TRUE(c.read_until_type("activity"));
    // Guards the index size() - 2 below, which would wrap around with fewer messages.
    ASSERT_GE(c.messages.size(), 2u);
    auto user = c.messages[c.messages.size() - 2];
    EXPECT_EQ(user["type"], "user-message") << "submitted texts come before the activity records";
    EXPECT_EQ(user["text"], "hello agent");
    // The bound fits a time in milliseconds; the same time in seconds would have only ten digits
    // and fail.
    EXPECT_GT(user["ts"].get<std::uint64_t>(), 1'600'000'000'000u);
    EXPECT_EQ(user.size(), 3u);
    EXPECT_EQ(c.messages.back().size(), 4u) << "an activity without status has no status key";
}

}  // namespace
}  // namespace kestrova::test
