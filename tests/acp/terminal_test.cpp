/*
 * Tests the terminals that an agent can ask the client to run: how output is cut to a byte limit,
 * how UTF-8 split between reads is joined, and how real shell commands behave from creation to
 * release. The Terminals fixture sends requests through the client's coroutine methods and waits
 * for each answer, so a test reads as a plain sequence. A terminal id returned by create is what
 * later requests use, until release makes it unknown.
 */
#include <gtest/gtest.h>

#include "agent_harness.hpp"

namespace kestrova::acp::test {
namespace {

TEST(AgentTerminalOutput, KeepsTheNewestBytesFromACharacterBoundary) {
    struct Case {
        std::uint64_t limit;
        std::vector<std::string> appends;
        std::string output;
        bool truncated;
    };
    // In the first case 5 bytes arrive for a limit of 3. The newest 3 would start with the second
    // byte of a two-byte character, so that byte goes too and "yz" is left. With a limit of 0,
    // appending nothing does not count as truncation.
    const Case cases[] = {
        {3, {"x\xc3\xa9", "yz"}, "yz", true}, {0, {"a"}, "", true},         {0, {""}, "", false},
        {4, {"ab", "cd"}, "abcd", false},     {4, {"abcde"}, "bcde", true},
    };
    for (const auto& c : cases) {
        AgentTerminal t;
        t.output_byte_limit = c.limit;
        for (const auto& a : c.appends) t.append_output(a);
        EXPECT_EQ(t.output, c.output);
        EXPECT_EQ(t.truncated, c.truncated);
    }
}

TEST(AgentTerminalOutput, DecodesCharactersSplitAcrossReads) {
    std::string pending;
    // \xc3 only begins a two-byte character, so it waits in pending until the next call brings
    // \xa9.
    EXPECT_EQ(decode_utf8_chunk("a\xc3", pending), "a");
    EXPECT_EQ(decode_utf8_chunk("\xa9z", pending), "\xc3\xa9z");
    EXPECT_EQ(decode_utf8_chunk("\xff"
                                "ab",
                                pending),
              std::nullopt);  // 3 bytes pending: kept
    EXPECT_EQ(pending,
              "\xff"
              "ab");
    EXPECT_EQ(decode_utf8_chunk("cd", pending), std::nullopt);  // 5 pending: the bad byte goes
    // The call before dropped only the bad byte and returned nothing, so "abcd" is still pending
    // and comes out even though this call adds no bytes.
    EXPECT_EQ(decode_utf8_chunk("", pending), "abcd");
}

class Terminals : public ::testing::Test {
protected:
    ClientOptions options() {
        ClientOptions o;
        // Short, so that a wait on a command that keeps running gives up quickly; the kill test
        // relies on this.
        o.terminal_wait_timeout = std::chrono::milliseconds(300);
        return o;
    }
    ClientHarness h{PermissionPolicy::auto_approve, options()};

    // Any method name other than the four compared here ends up as a release, so a misspelt name
    // would release the terminal. The lambda holds params by reference, which works because h.call
    // hands back the finished result before this function returns.
    Result run(const std::string& method, Json params) {
        params["sessionId"] = "another-session";
        return h.call([&]() -> Task<Result> {
            if (method == "create") co_return co_await h.client->create_terminal(params);
            if (method == "output") co_return co_await h.client->terminal_output(params);
            if (method == "wait") co_return co_await h.client->wait_for_terminal_exit(params);
            if (method == "kill") co_return co_await h.client->kill_terminal(params);
            co_return co_await h.client->release_terminal(params);
        });
    }
    std::string create(const std::string& script, std::optional<int> limit = {}) {
        Json params = {{"command", "sh"},
                       {"args", {"-c", script}},
                       {"env", {{{"name", "GREETING"}, {"value", "hi"}}}},
                       {"cwd", "/"}};
        if (limit) params["outputByteLimit"] = *limit;
        auto answer = run("create", params);
        EXPECT_TRUE(answer);
        // An empty id is returned after a failed create, so the test goes on to fail at its own
        // checks instead of reading from an error.
        return answer ? (*answer)["terminalId"].get<std::string>() : "";
    }
    Json id(const std::string& t) { return {{"terminalId", t}}; }
};

TEST_F(Terminals, CapturesCleanedOutputAndTheExitStatus) {
    // Colour codes surround the greeting, so the search for "hi in " below succeeds only if they
    // were stripped. Stdout and stderr are looked up separately, which leaves their relative order
    // open.
    std::string t = create(R"sh(printf '\033[31m%s\033[0m in %s\n' "$GREETING" "$(pwd)"; echo err >&2; exit 3)sh");
    auto exit = run("wait", id(t));
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->dump(), R"({"exitCode":3,"signal":null})");
    auto out = run("output", id(t));
    ASSERT_TRUE(out);
    std::string text = (*out)["output"];
    // The request asked for "/" as its cwd, yet the command is expected to run in the harness
    // folder.
    EXPECT_NE(text.find("hi in " + h.folder.path().string() + "\n"), std::string::npos);
    EXPECT_NE(text.find("err\n"), std::string::npos);
    EXPECT_EQ((*out)["truncated"], false);
    EXPECT_EQ((*out)["exitStatus"].dump(), R"({"exitCode":3,"signal":null})");
    EXPECT_TRUE(h.log.contains("[acp-client] create_terminal called: cmd=sh"));
}

TEST_F(Terminals, FloodingOutputStaysWithinTheLimit) {
    std::string t = create("yes flood", 1000);
    // The command never stops writing, so the loop is sure to see the cut in time, and the limit
    // must hold at each look, not just at the end.
    for (;;) {
        auto out = run("output", id(t));
        ASSERT_TRUE(out);
        EXPECT_LE((*out)["output"].get<std::string>().size(), 1000u);
        if ((*out)["truncated"] == true) break;
    }
    EXPECT_TRUE(run("kill", id(t)));
}

TEST_F(Terminals, KillEndsTheWholeGroupAndReleaseForgetsTheTerminal) {
    // The background sleep keeps the output open: only ending the group ends the capture.
    std::string t = create("sleep 300 & echo started; wait");
    EXPECT_FALSE(run("wait", id(t)));  // still running when the wait gives up
    EXPECT_TRUE(run("kill", id(t)));
    auto exit = run("wait", id(t));
    ASSERT_TRUE(exit);
    // A process ended by a signal has no exit code, so exitCode is null and signal holds the name;
    // either of the two signals is accepted.
    EXPECT_EQ((*exit)["exitCode"], nullptr);
    EXPECT_TRUE((*exit)["signal"] == "SIGTERM" || (*exit)["signal"] == "SIGKILL") << exit->dump();
    EXPECT_EQ((*run("output", id(t)))["output"], "started\n");

    std::string r = create("sleep 300");
    // This wait is started before the release and must fail because of it, with the same code an
    // unknown id gets. The lambda refers to r, which stays in scope until waiting.get() returns.
    auto waiting = spawn_future(h.io.executor(), [&]() {
        return h.client->wait_for_terminal_exit(Json{{"sessionId", "s"}, {"terminalId", r}});
    });
    EXPECT_TRUE(run("release", id(r)));
    auto waited = waiting.get();
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().code, -32602);
    EXPECT_EQ(run("output", id(r)).error().code, -32602);
}

TEST_F(Terminals, UnknownIdsAndCommandsThatCannotStart) {
    EXPECT_EQ(run("output", id("nope")).error().code, -32602);
    EXPECT_EQ(run("wait", id("nope")).error().code, -32602);
    // Unlike output and wait, kill and release have nothing to report for an unknown id, so they
    // succeed and can be repeated.
    EXPECT_TRUE(run("kill", id("nope")));
    EXPECT_TRUE(run("release", id("nope")));
    auto answer = run("create", Json{{"command", "/no/such/program"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, -32603);
    EXPECT_TRUE(h.log.contains("[acp-client] create_terminal spawn error: "));
}

}  // namespace
}  // namespace kestrova::acp::test
