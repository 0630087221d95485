/*
 * Checks the text of HTTP dates and that each kind of answer the server gives has a Date header.
 * One server offers a plain, a failing, a streaming and a WebSocket route, and raw requests are
 * sent to it so that refused heads and handshakes are covered as well. The date in each answer is
 * compared with the seconds around the request, since the exact one cannot be known beforehand.
 */
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/date.hpp"
#include "http/router.hpp"
#include "http/sse.hpp"
#include "http/websocket.hpp"
#include "support/http_client.hpp"
#include "support/pattern.hpp"
#include "support/test_server.hpp"

namespace kestrova::http {
namespace {

using test::HttpClient;

TEST(DateHeader, FormatsTheFixedDateOfTheProtocol) {
    using namespace std::chrono;
    EXPECT_EQ(http_date(sys_days{1994y / November / 6} + 8h + 49min + 37s), "Sun, 06 Nov 1994 08:49:37 GMT");
    // A leap day in its last second: a slip in the calendar arithmetic would move the weekday, the
    // day or the month.
    EXPECT_EQ(http_date(sys_days{2024y / February / 29} + 23h + 59min + 59s), "Thu, 29 Feb 2024 23:59:59 GMT");
    EXPECT_EQ(http_date(sys_days{1970y / January / 1}), "Thu, 01 Jan 1970 00:00:00 GMT");
}

// True when `date` names one of the seconds from `from` to `to`.
bool names_a_second_between(const std::string& date, std::chrono::system_clock::time_point from,
                            std::chrono::system_clock::time_point to) {
    // Both ends count. The steps start from the time given, so the last second is reached only if
    // `to` lies far enough into it.
    for (auto t = from; t <= to; t += std::chrono::seconds(1))
        if (http_date(t) == date) return true;
    return false;
}

// The Date line of a raw answer's head, empty when it has none.
std::string date_line(const std::string& answer) {
    // The two extra characters keep the line end of the last header, which the pattern needs when
    // Date comes last. Without a blank line in the answer, npos + 2 wraps round to 1, and the
    // one-character head matches nothing.
    auto head = answer.substr(0, answer.find("\r\n\r\n") + 2);
    auto m = test::search_groups(head, R"(\r\nDate: ([^\r]*)\r\n)", test::LetterCase::ignored);
    return m ? (*m)[1] : std::string();
}

TEST(DateHeader, EveryKindOfAnswerCarriesIt) {
    Router r;
    r.route("/ok").get([](Request&) -> Task<Response> { co_return text(200, "ok"); });
    r.route("/fails").get([](Request&) -> Task<Response> {
        throw std::runtime_error("boom");
        // Not reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the plain call itself instead of surfacing when the task is awaited.
        co_return text(200, "never");
    });
    r.route("/events").get([](Request&) -> Task<Response> {
        co_return sse([](SseSink& sink) -> Task<void> {
            SseEvent hello{std::nullopt, "hello", std::nullopt};
            co_await sink.send(hello);
        });
    });
    r.route("/ws").get([](Request& req) -> Task<Response> {
        co_return websocket_upgrade(req, [](WebSocket& ws) -> Task<void> { co_await ws.read(); });
    });
    // The router is moved from here, so every route has to be registered before this line.
    test::TestServer server(std::move(r).handler());

    // Only the key varies, so the 101 and the handshake's 400 differ by nothing else in the
    // request.
    auto upgrade = [](std::string_view key) {
        return "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
               "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " +
               std::string(key) + "\r\n\r\n";
    };
    struct Case {
        std::string name;
        std::string request;
        std::string status_line;
    };
    // The 400s arise at different places: a header line without a colon is refused before any
    // route is chosen, a malformed key fails the handshake, and the last request reaches /ws
    // without asking for an upgrade.
    const Case cases[] = {
        {"plain answer", "GET /ok HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200"},
        {"HEAD answer", "HEAD /ok HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200"},
        {"method not allowed", "DELETE /ok HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405"},
        {"handler failure", "GET /fails HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 500"},
        {"refused head", "GET /ok HTTP/1.1\r\nBad Header\r\n\r\n", "HTTP/1.1 400"},
        {"event stream", "GET /events HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200"},
        {"websocket switch", upgrade("dGhlIHNhbXBsZSBub25jZQ=="), "HTTP/1.1 101"},
        {"websocket handshake refusal", upgrade(std::string(30, 'k')), "HTTP/1.1 400"},
        {"websocket refusal", "GET /ws HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
    };
    for (const auto& c : cases) {
        auto before = std::chrono::system_clock::now() - std::chrono::seconds(1);
        // A new client for each case, so an answer that closes its connection does not affect the
        // next one.
        auto answer = HttpClient(server.port()).raw(c.request);
        auto after = std::chrono::system_clock::now();
        EXPECT_EQ(answer.rfind(c.status_line, 0), 0u) << c.name << " -> " << answer;
        auto date = date_line(answer);
        // The extra second keeps the last one from being missed. With `before` at 9.9 and `after`
        // at 11.05, the steps would end at 10.9 and a date of 11 would fail; going on to 12.05
        // adds the step at 11.9.
        EXPECT_TRUE(names_a_second_between(date, before, after + std::chrono::seconds(1))) << c.name << ": " << date;
    }
}

}  // namespace
}  // namespace kestrova::http
