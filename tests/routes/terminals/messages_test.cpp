/*
 * Compares the text written by each message builder with the exact bytes expected, without parsing
 * it, so that key order, escapes and the lack of white space count too. The builders run while the
 * table is filled, and one loop then compares the pairs.
 */
#include <gtest/gtest.h>

#include "routes/terminals/messages.hpp"

namespace kestrova::test {
namespace {

using terminal::TerminalEvent;

TEST(TerminalMessages, ExactBytesOfEachServerMessage) {
    using terminal::ActivityKind;
    struct Case {
        std::string written;
        std::string expected;
    };
    const Case cases[] = {
        {routes::terminals::output_message("a\"b\x01\n"), R"({"type":"output","data":"a\"b\u0001\n"})"},
        {routes::terminals::ready_message(), R"({"type":"ready"})"},
        {routes::terminals::event_message({TerminalEvent::Exit{-3}}), R"({"type":"exit","code":-3})"},
        {routes::terminals::event_message({TerminalEvent::Cwd{"/tmp/\"x\""}}), R"({"type":"cwd","path":"/tmp/\"x\""})"},
        {routes::terminals::event_message({TerminalEvent::SlowStart{12}}), R"({"type":"slow_start","elapsed":12})"},
        {routes::terminals::event_message({TerminalEvent::Ready{}}), R"({"type":"ready"})"},
        {routes::terminals::user_message({"fix \u00e9\t", 1700000000123}), R"({"type":"user-message","text":"fix )"
                                                                           "\u00e9"
                                                                           R"(\t","ts":1700000000123})"},
        {routes::terminals::activity_message({"src/a.cpp", std::nullopt, 17, ActivityKind::edit}),
         R"({"type":"activity","kind":"edit","detail":"src/a.cpp","ts":17})"},
        {routes::terminals::activity_message({"ok", "completed", 18, ActivityKind::tool_result}),
         R"({"type":"activity","kind":"toolResult","detail":"ok","ts":18,"status":"completed"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}

}  // namespace
}  // namespace kestrova::test
