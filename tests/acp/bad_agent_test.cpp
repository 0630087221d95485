/*
 * Scripts a fake agent that misbehaves and checks how the client side of the connection copes. The
 * first test sends bad input and compares the protocol errors that come back. The other two cover
 * an agent that exits and one that hangs, where a waiting request must end with connection_closed.
 */
#include <gtest/gtest.h>

#include "agent_harness.hpp"

namespace kestrova::acp::test {
namespace {

// Everything an agent may get wrong is answered with protocol errors and the
// connection carries on; the "ok" request at the end proves it.
TEST(BadAgent, ProtocolErrorsAndTheConnectionStaysUp) {
    // The answer with id 777 matches no call, and the stderr line is not protocol at all. Neither
    // has a check of its own; they show only in that later requests are still answered.
    FakeAgent agent(R"({"steps":[
        {"raw":"this is not json"}, {"read":"parse"},
        {"huge":2000000}, {"read":"huge"},
        {"request":"unknown/method","params":{},"as":"unknown"},
        {"request":"fs/read_text_file","params":{"sessionId":"s","path":"/etc/hostname"},"as":"outside"},
        {"request":"fs/read_text_file","params":{"sessionId":"s"},"as":"no_path"},
        {"raw":"{\"jsonrpc\":\"2.0\",\"id\":777,\"result\":{}}"},
        {"stderr":"agent noise on stderr"},
        {"request":"terminal/output","params":{"sessionId":"s","terminalId":"nope"},"as":"no_terminal"},
        {"request":"terminal/kill","params":{"sessionId":"s","terminalId":"nope"},"as":"ok"}]})");
    // The id is null because text that does not parse has no id to echo.
    EXPECT_EQ(agent.reply("parse").dump(),
              R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
    // An oversized line gets the same code as broken JSON, and reading goes on with the next line.
    EXPECT_EQ(agent.reply("huge")["error"]["code"], -32700);
    EXPECT_EQ(agent.reply("unknown")["error"].dump(), R"({"code":-32601,"message":"Method not found"})");
    EXPECT_EQ(agent.reply("outside")["error"].dump(), R"({"code":-32602,"message":"Invalid params"})");
    EXPECT_EQ(agent.reply("no_path")["error"].dump(), R"({"code":-32602,"message":"Invalid params"})");
    EXPECT_EQ(agent.reply("no_terminal")["error"].dump(), R"({"code":-32602,"message":"Invalid params"})");
    // Killing an unknown terminal succeeds with an empty result, while asking for its output is an
    // invalid parameter.
    EXPECT_EQ(agent.reply("ok")["result"].dump(), "{}");
}

TEST(BadAgent, AnAgentThatExitsEndsTheConnectionAndFailsWaitingCalls) {
    FakeAgent agent(R"({"steps":[{"exit":3}]})");
    // The script never answers, so this call can return only because the exit closes the
    // connection.
    auto call = agent.call([&]() { return agent.connection->request("session/new", Json{{"cwd", "/"}}); });
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error(), jsonrpc::Error::connection_closed());
    EXPECT_TRUE(agent.finished());
    auto status = agent.exit_status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), 3);
}

TEST(BadAgent, AHangingAgentDoesNotBlockTheConnectionThread) {
    FakeAgent agent(R"({"steps":[{"hang":true}]})");
    // The lambda borrows the agent, so the future must be collected before the agent goes out of
    // scope.
    auto pending = spawn_future(agent.io.executor(),
                                [&]() { return agent.connection->request("initialize", Json::object()); });
    // The connection's thread still serves other work while the call waits.
    EXPECT_EQ(agent.on_io([] { return 42; }), 42);
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // Without this close the get() below would wait on an agent that never answers.
    agent.on_io([&] { agent.connection->close(); });
    EXPECT_EQ(pending.get().error(), jsonrpc::Error::connection_closed());
}

}  // namespace
}  // namespace kestrova::acp::test
