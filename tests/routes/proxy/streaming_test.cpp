#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "routes/proxy/forwarding_server.hpp"
#include "support/eventually.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "util/use_tuple.hpp"

namespace kestrova::test {
namespace {

using namespace std::chrono_literals;

std::string fw(const TestServer& target, std::string_view path) {
    return "/fw/" + std::to_string(target.port()) + std::string(path);
}

// Completes once `released` is ready, looking on the executor so that no thread blocks.
Task<void> until_released(std::shared_future<void> released) {
    asio::steady_timer pause(co_await asio::this_coro::executor);
    while (released.wait_for(0s) != std::future_status::ready) {
        pause.expires_after(2ms);
        co_await pause.async_wait(util::use_tuple);
    }
}

// Reads the body as it comes and answers how much came and how it was
// framed; `first_half` is kept once `half_bytes` have come.
http::Handler counting_service(std::shared_ptr<std::promise<void>> first_half, std::size_t half_bytes) {
    http::Router r;
    r.fallback([first_half, half_bytes](http::Request& req) -> Task<http::Response> {
        std::size_t total = 0;
        std::string part;
        for (bool told = false; req.body;) {
            part.clear();
            auto got = co_await req.body->read(part, 64 * 1024);
            if (!got) co_return http::text(400, got.error().reason);
            if (*got == 0) break;
            total += *got;
            if (!told && total >= half_bytes) {
                told = true;
                first_half->set_value();
            }
        }
        const auto length = req.header("content-length");
        const std::string framing = req.header("transfer-encoding") ? std::string("chunked")
                                    : length                        ? "length " + std::string(*length)
                                                                    : std::string("none");
        co_return http::text(200, std::to_string(total) + " bytes, " + framing);
    });
    return std::move(r).handler();
}

// The target has the first half of the body before the browser sends the
// second: nothing waits for the whole of a body with a length.
TEST(ProxyStreaming, ABodyWithALengthReachesTheTargetAsItArrives) {
    const std::size_t half = 300 * 1024;
    auto first_half = std::make_shared<std::promise<void>>();
    auto reached = first_half->get_future();
    TestServer target(counting_service(first_half, half));
    auto proxy = forwarding_server();
    RawConnection browser(proxy->port());
    ASSERT_TRUE(browser.send("POST " + fw(target, "/upload") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                             std::to_string(2 * half) + "\r\nConnection: close\r\n\r\n" + std::string(half, 'a')));
    ASSERT_EQ(reached.wait_for(30s), std::future_status::ready) << "the target waited for the whole body";
    ASSERT_TRUE(browser.send(std::string(half, 'b')));
    ASSERT_TRUE(browser.read_until_closed());
    const auto& answer = browser.received();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + std::to_string(2 * half) + " bytes, length " + std::to_string(2 * half)))
        << answer;
}

// The private files a chunked body is held in while it comes: open ones, seen
// through this process's descriptors, as they have no name.
std::vector<std::filesystem::path> held_body_files(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        auto target = std::filesystem::read_symlink(fd.path(), ec);
        if (!ec && target.string().starts_with(folder.string() + "/")) found.push_back(fd.path());
    }
    return found;
}

// Many services read no chunked body: a chunked one reaches the target
// whole, with its length and without the chunked framing, only once all of
// it has come. Past a small bound it waits in a file of its own, not in
// memory; over the limit (the browser's fault), or when it cannot be stored
// (the server's), nothing reaches the target, and nothing of it stays on disk.
TEST(ProxyStreaming, AChunkedBodyReachesTheTargetWholeWithItsLength) {
    struct Case {
        std::string what;
        std::size_t bytes;
        bool folder_missing;
        std::string status;
        std::string answer;
    };
    const Case cases[] = {
        {"held in memory, sent in one write", 3000, false, "200", "3000 bytes, length 3000"},
        {"held in memory", 200 * 1024, false, "200", "204800 bytes, length 204800"},
        {"held in a file", 900 * 1024, false, "200", "921600 bytes, length 921600"},
        {"the limit exactly", 1000 * 1024, false, "200", "1024000 bytes, length 1024000"},
        {"over the limit", 1000 * 1024 + 1, false, "400", "Failed to read request body: length limit exceeded"},
        {"no file can be made", 900 * 1024, true, "500",
         "Failed to read request body: cannot store the body: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto requests = std::make_shared<std::atomic<int>>(0);
        http::Router r;
        auto counting = counting_service(std::make_shared<std::promise<void>>(), std::size_t(-1));
        r.fallback([requests, counting](http::Request& req) {
            ++*requests;
            return counting(req);
        });
        TestServer target(std::move(r).handler());
        TempDir folder;
        routes::proxy::ProxyContext ctx;
        ctx.body_limit = 1000 * 1024;
        ctx.body_memory_bytes = 256 * 1024;
        ctx.body_folder = c.folder_missing ? folder / "missing" : folder.path();
        auto proxy = forwarding_server(ctx);
        RawConnection browser(proxy->port());
        const std::string first(c.bytes / 2, 'x');
        ASSERT_TRUE(browser.send("POST " + fw(target, "/upload") +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
                                 "Connection: close\r\n\r\n" +
                                 chunk(first)));
        if (c.bytes / 2 > ctx.body_memory_bytes && !c.folder_missing) {
            ASSERT_TRUE(eventually([&] { return held_body_files(folder.path()).size() == 1; }));
            struct stat seen {};
            ASSERT_EQ(::stat(held_body_files(folder.path()).front().c_str(), &seen), 0);
            EXPECT_EQ(seen.st_mode & 0777, 0600u);
            EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "the file has a name";
        }
        // A body that cannot be stored is answered before the rest of it is sent.
        (void)browser.send(chunk(std::string(c.bytes - first.size(), 'y')) + "0\r\n\r\n");
        EXPECT_TRUE(browser.read_until("\r\n\r\n" + c.answer)) << browser.received().substr(0, 300);
        EXPECT_TRUE(browser.received().starts_with("HTTP/1.1 " + c.status + " ")) << browser.received().substr(0, 300);
        EXPECT_EQ(*requests, c.answer.starts_with("Failed") ? 0 : 1);
        EXPECT_TRUE(eventually([&] { return held_body_files(folder.path()).empty(); })) << "the file stayed open";
    }
}

// A Transfer-Encoding other than a single chunked is refused before any of
// the request is forwarded: a coding this server cannot decode with 501, a
// framing it cannot read with 400.
TEST(ProxyStreaming, ACodingThatIsNotDecodedIsRefusedAndNothingIsForwarded) {
    struct Case {
        std::string coding;
        std::string status;
    };
    const Case cases[] = {{"gzip, chunked", "501"}, {"chunked, gzip", "400"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.coding);
        auto requests = std::make_shared<std::atomic<int>>(0);
        http::Router r;
        r.fallback([requests](http::Request&) -> Task<http::Response> {
            ++*requests;
            co_return http::text(200, "reached");
        });
        TestServer target(std::move(r).handler());
        auto proxy = forwarding_server();
        RawConnection browser(proxy->port());
        ASSERT_TRUE(browser.send("POST " + fw(target, "/upload") +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: " + c.coding + "\r\n\r\n" +
                                 chunk("abc") + "0\r\n\r\n"));
        ASSERT_TRUE(browser.read_until_closed());
        EXPECT_TRUE(browser.received().starts_with("HTTP/1.1 " + c.status + " ")) << browser.received();
        EXPECT_EQ(*requests, 0);
    }
}

// Echoes the body as it reads it, its answer's head sent at once.
void echo_as_it_reads(int fd) {
    std::string rest;
    const auto head = read_request_head(fd, rest);
    const auto length = content_length_of(head);
    if (head.empty() || !platform::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) +
                                                     "\r\nConnection: close\r\n\r\n" + rest))
        return;
    std::string block;
    for (std::size_t echoed = rest.size(); echoed < length; echoed += block.size()) {
        block.resize(64 * 1024);
        const auto n = ::read(fd, block.data(), block.size());
        if (n <= 0) return;
        block.resize(static_cast<std::size_t>(n));
        if (!platform::write_all(fd, block)) return;
    }
}

// Answers 413 from the head, then reads the body to its end.
void refuse_and_drain(int fd) {
    std::string rest;
    const auto head = read_request_head(fd, rest);
    const auto length = content_length_of(head);
    if (head.empty() || !platform::write_all(fd, "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 8\r\n\r\ntoo long"))
        return;
    char sink[64 * 1024];
    for (std::size_t drained = rest.size(); drained < length;) {
        const auto n = ::read(fd, sink, sizeof sink);
        if (n <= 0) return;
        drained += static_cast<std::size_t>(n);
    }
}

// A service that answers while it reads gets the whole body while its
// answer comes back: an echo of a body far larger than every socket buffer
// between them comes back whole, and a 413 answered from the head reaches
// the browser.
TEST(ProxyStreaming, ATargetThatAnswersWhileItReadsIsAnsweredAsItGoes) {
    struct Case {
        std::string what;
        std::function<void(int)> serve;
        std::size_t bytes;
        bool chunked;
        std::string status;
        bool echoed;
    };
    const Case cases[] = {
        {"an echo", echo_as_it_reads, 40u << 20, false, "200", true},
        {"an echo of a body that came chunked", echo_as_it_reads, 40u << 20, true, "200", true},
        {"a 413 from the head", refuse_and_drain, 8u << 20, false, "413", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedService target(c.serve);
        // Only a hang may reach the limit, on a loaded machine too.
        routes::proxy::ProxyContext ctx;
        ctx.limits.total = std::chrono::minutes(5);
        auto proxy = forwarding_server(ctx);
        RawConnection browser(proxy->port());
        std::string body(c.bytes, '\0');
        for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
        // The browser reads the answer while it sends, as browsers do.
        std::thread sender([&] {
            const std::string framing = c.chunked ? "Transfer-Encoding: chunked"
                                                  : "Content-Length: " + std::to_string(body.size());
            if (!browser.send("POST /fw/" + std::to_string(target.port()) +
                              "/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + framing + "\r\n\r\n"))
                return;
            for (std::size_t at = 0; at < body.size(); at += 1 << 20) {
                const auto piece = body.substr(at, 1 << 20);
                if (!browser.send(c.chunked ? chunk(piece) : piece)) return;
            }
            if (c.chunked) browser.send("0\r\n\r\n");
        });
        const std::string head_end = "\r\n\r\n";
        const bool answered = c.echoed ? browser.read_until_closed() : browser.read_until("too long");
        sender.join();
        ASSERT_TRUE(answered);
        const auto& answer = browser.received();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.status + " ")) << answer.substr(0, 300);
        if (c.echoed) {
            const auto at = answer.find(head_end);
            ASSERT_NE(at, std::string::npos);
            EXPECT_EQ(answer.size() - at - head_end.size(), body.size());
            EXPECT_TRUE(answer.substr(at + head_end.size()) == body) << "the echo differs";
        }
    }
}

// A streamed answer to a POST, as an event stream after a form: once the
// browser's body has been read whole, the browser is watched as for a GET,
// so one that leaves lets the target's connection go rather than holding it
// until the exchange's limit.
TEST(ProxyStreaming, ABrowserThatLeavesAfterItsBodyWasReadLetsTheTargetGo) {
    const std::size_t half = 1'000'000;
    std::promise<void> body_read;
    std::promise<void> let_go;
    auto read = body_read.get_future();
    auto released = let_go.get_future();
    // One chunk of the answer, the body read whole, then quiet until the proxy closes.
    ScriptedService target([&](int fd) {
        std::string rest;
        const auto head = read_request_head(fd, rest);
        if (head.empty() || !platform::write_all(fd,
                                                 "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                                                 "Transfer-Encoding: chunked\r\n\r\n" +
                                                     chunk("data: first\n\n")))
            return;
        char block[64 * 1024];
        for (std::size_t got = rest.size(); got < content_length_of(head);) {
            const auto n = ::read(fd, block, sizeof block);
            if (n <= 0) return;
            got += static_cast<std::size_t>(n);
        }
        body_read.set_value();
        while (::read(fd, block, sizeof block) > 0) {
        }
        let_go.set_value();
    });
    routes::proxy::ProxyContext ctx;
    ctx.limits.total = std::chrono::minutes(5);
    auto proxy = forwarding_server(ctx);
    {
        RawConnection browser(proxy->port());
        // The rest of the body comes once the answer has begun: it is read while the answer streams.
        ASSERT_TRUE(browser.send("POST /fw/" + std::to_string(target.port()) +
                                 "/events HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(2 * half) +
                                 "\r\n\r\n" + std::string(half, 'a')));
        ASSERT_TRUE(browser.read_until("data: first"));
        ASSERT_TRUE(browser.send(std::string(half, 'b')));
        ASSERT_EQ(read.wait_for(30s), std::future_status::ready) << "the target did not get the whole body";
    }
    EXPECT_EQ(released.wait_for(30s), std::future_status::ready)
        << "the target's connection was held after the browser left";
}

// The second request is written while the first one's answer is still
// streaming from the target: both are answered, in order.
TEST(ProxyStreaming, ARequestPipelinedBehindAStreamedAnswerIsAnswered) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    http::Router r;
    r.route("/slow").get([released](http::Request&) -> Task<http::Response> {
        http::Response answer;
        answer.body = http::StreamBody{std::nullopt, [released](http::BodyWriter& out) -> Task<void> {
                                           if (!co_await out.write("first;")) co_return;
                                           co_await until_released(released);
                                           co_await out.write("last;");
                                       }};
        co_return answer;
    });
    r.route("/echo").get([](http::Request&) -> Task<http::Response> { co_return http::text(200, "echo"); });
    TestServer target(std::move(r).handler());
    auto proxy = forwarding_server();
    RawConnection browser(proxy->port());
    ASSERT_TRUE(browser.send("GET " + fw(target, "/slow") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(browser.read_until("first;"));
    ASSERT_TRUE(
        browser.send("GET " + fw(target, "/echo") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    release.set_value();
    ASSERT_TRUE(browser.read_until_closed());
    const auto& answers = browser.received();
    const auto first_end = answers.find("last;\r\n0\r\n\r\n");
    ASSERT_NE(first_end, std::string::npos) << answers;
    const auto second = answers.substr(first_end + 12);
    EXPECT_TRUE(second.starts_with("HTTP/1.1 200 OK\r\n")) << answers;
    EXPECT_TRUE(second.ends_with("\r\n\r\necho")) << answers;
}

// A client that asks for a long answer and reads none of it: the time limit
// ends the exchange, the write to the client included, and both connections
// close.
TEST(ProxyStreaming, TheTimeLimitEndsAnAnswerTheClientDoesNotRead) {
    auto ended = std::make_shared<std::promise<void>>();
    auto target_ended = ended->get_future();
    http::Router r;
    r.route("/big").get([ended](http::Request&) -> Task<http::Response> {
        http::Response answer;
        answer.body = http::StreamBody{std::nullopt, [ended](http::BodyWriter& out) -> Task<void> {
                                           struct Report {
                                               std::shared_ptr<std::promise<void>> ended;
                                               ~Report() { ended->set_value(); }
                                           } report{ended};
                                           const std::string block(64 * 1024, 'z');
                                           while (co_await out.write(block)) {
                                           }
                                       }};
        co_return answer;
    });
    TestServer target(std::move(r).handler());
    routes::proxy::ProxyContext ctx;
    ctx.limits.total = 1s;
    auto proxy = forwarding_server(ctx);
    RawConnection browser(proxy->port(), 4096);
    ASSERT_TRUE(browser.send("GET " + fw(target, "/big") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_EQ(target_ended.wait_for(30s), std::future_status::ready) << "the target's connection stayed open";
    EXPECT_TRUE(browser.read_until_closed()) << "the client's connection stayed open";
    EXPECT_TRUE(browser.received().starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_FALSE(browser.received().ends_with("0\r\n\r\n")) << "a cut answer looks complete";
}

}  // namespace
}  // namespace kestrova::test
