/*
 * Checks the agent registry from its JSON text up to the cached fetch over HTTP. The document,
 * launch and listing tests are plain function calls on decoded text. The fetch tests share a
 * fixture: answer() sets what the local server replies, then fetch() runs fetch_registry on an
 * executor thread and waits for the result. In these cases a failed fetch reaches the caller as
 * the last good document or an empty one, and the reason is found in the log alone.
 */
#include <atomic>
#include <mutex>

#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "registry/fetch.hpp"
#include "registry/launch.hpp"
#include "registry/listing.hpp"
#include "support/io_threads.hpp"
#include "support/test_server.hpp"

namespace kestrova::registry {
namespace {

// Its version "1.0.0" differs from the "0.0.0" of the empty document and from the "2" of the
// refused one, so the tests can tell which document they were given.
const std::string one_agent =
    R"({"version":"1.0.0","agents":[{"id":"a","name":"A","version":"2","distribution":{"npx":{"package":"p"}}}]})";

TEST(RegistryDocument, DecodesOrRefusesTheWholeDocument) {
    struct Case {
        std::string body;
        bool ok;
    };
    // The version must be a string; agents may be absent but not null. Null counts as absent for
    // repository, license, icon and the three kinds of distribution, but is refused for
    // description and authors. Unknown fields are ignored. A repeated "id" is refused, whereas a
    // repeated key inside env is accepted. After the document, spaces are allowed and other text
    // is not.
    const Case cases[] = {
        {R"({"version":"1"})", true},
        {R"({"agents":[]})", false},
        {R"({"version":1})", false},
        {R"({"version":"1","agents":null})", false},
        {R"({"version":"1","new":{"deep":[1,2]},"agents":[{"id":"a","name":"A","version":"1","extra":true,"distribution":{}}]})",
         true},
        {R"({"version":"1","agents":[{"id":"a","name":"A","version":"1","distribution":{"binary":{}}}]})", true},
        {R"({"version":"1","agents":[{"id":"a","name":"A","version":"1","repository":null,"license":null,"icon":null,"distribution":{"npx":null,"uvx":null,"binary":null}}]})",
         true},
        {R"({"version":"1","agents":[{"id":"a","name":"A","version":"1","description":null,"distribution":{}}]})",
         false},
        {R"({"version":"1","agents":[{"id":"a","name":"A","version":"1","authors":null,"distribution":{}}]})", false},
        {R"({"version":"1","agents":[{"id":"a","id":"b","name":"A","version":"1","distribution":{}}]})", false},
        {R"({"version":"1","agents":[{"id":"a","name":"A","version":"1","distribution":{"npx":{"package":"p","env":{"K":"1","K":"2"}}}}]})",
         true},
        {R"({"version":"1","agents":[{"id":"a","name":"A","version":"1","distribution":{"npx":{"package":"p","args":[1]}}}]})",
         false},
        {R"({"version":"1","agents":[{"id":"a","version":"1","distribution":{}},{"id":"b","name":"B","version":"1","distribution":{}}]})",
         false},
        {R"({"version":"1","agents":[{"id":"a","name":"A","version":"1"}]})", false},
        {R"({"version":"1","agents":[{"id":"a","name":"A","version":"1","distribution":{"binary":{"linux":{"cmd":"x"}}}}]})",
         false},
        {R"({"version":"1"} x)", false},
        {R"({"version":"1"}   )", true},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_registry(c.body).has_value(), c.ok) << c.body;
    auto env = decode_registry(
        R"({"version":"1","agents":[{"id":"a","name":"A","version":"1","distribution":{"npx":{"package":"p","env":{"K":"1","K":"2"}}}}]})");
    // Of two equal env keys the later one wins.
    EXPECT_EQ(env->agents[0].distribution.npx->env.find("K")->second, "2");
    // The detail gives the path to the fault and then the position. Column 109 is the brace that
    // closes the "linux" object: its last field ends at column 108, and only at the brace is it
    // certain that "cmd" will not follow.
    EXPECT_EQ(decode_registry(R"({"version":"1","agents":[{"id":"a","name":"A","version":"1",)"
                              R"("distribution":{"binary":{"linux":{"archive":"x"}}}}]})")
                  .error()
                  .detail,
              "agents[0].distribution.binary.linux: missing field `cmd` at line 1 column 109");
}

TEST(RegistryLaunch, NpxThenUvxNeverBinaries) {
    // Wraps a distribution in the smallest valid document and takes it through the real decoder.
    // The result is used unchecked, so dist must be one the decoder accepts.
    auto agent = [](std::string dist) {
        return decode_registry(R"({"version":"1","agents":[{"id":"a","name":"A","version":"1","distribution":)" + dist +
                               "}]}")
            ->agents[0];
    };
    // For npx a "-y" goes first, then the package, then the agent's own arguments unchanged: its
    // second "-y" is kept and "B C" stays one argument.
    EXPECT_EQ(distribution_command(agent(R"({"npx":{"package":"P","args":["A","-y","B C"],"env":{"K":"V"}}})")),
              (LaunchCommand{"npx", {"-y", "P", "A", "-y", "B C"}, {{"K", "V"}}}));
    EXPECT_EQ(distribution_command(agent(R"({"uvx":{"package":"P"}})")), (LaunchCommand{"uvx", {"P"}, {}}));
    // The order in the document does not matter: uvx is written first and npx still wins. The "x"
    // belongs to uvx and is not carried over.
    EXPECT_EQ(distribution_command(agent(R"({"uvx":{"package":"U","args":["x"]},"npx":{"package":"N"}})")),
              (LaunchCommand{"npx", {"-y", "N"}, {}}));
    EXPECT_EQ(distribution_command(agent(R"({"binary":{"linux":{"archive":"a","cmd":"c"}}})")), std::nullopt);
    EXPECT_EQ(distribution_command(agent("{}")), std::nullopt);
}

TEST(RegistryListing, ShowsInstallStateByRegistryId) {
    auto doc = decode_registry(R"({"version":"1","agents":[
        {"id":"n","name":"N","version":"3","description":"d","authors":["x","y"],"distribution":{"npx":{"package":"p"},"uvx":{"package":"q"}}},
        {"id":"b","name":"B","version":"1","repository":"r","license":"MIT","icon":"i","distribution":{"binary":{}}},
        {"id":"e","name":"E","version":"1","distribution":{}},
        {"id":"n","name":"N","version":"3","distribution":{"uvx":{"package":"q"}}}]})");
    ASSERT_TRUE(doc);
    // The first two entries match nothing, one for want of a registry id and the other because "N"
    // is not "n". Of the two entries for "n" the first gives the version, "1". Agent "b" is
    // installed without a version, which the listing shows as installed with a null
    // installedVersion.
    std::vector<InstalledAgent> installed = {
        {std::nullopt, "9"}, {"N", "0"}, {"n", "1"}, {"n", "2"}, {"b", std::nullopt}};
    // Agents keep the document's order, and the repeated "n" is listed twice with the same install
    // state. Missing description and authors turn into an empty string and an empty list, the
    // other missing fields into null. An empty binary object still counts as type "binary", but is
    // not installable.
    EXPECT_EQ(
        listing_json(build_listing(*doc, installed)),
        R"([{"id":"n","name":"N","version":"3","description":"d","repository":null,"authors":["x","y"],"license":null,"icon":null,"installable":true,"distributionType":"npx","installed":true,"installedVersion":"1"},)"
        R"({"id":"b","name":"B","version":"1","description":"","repository":"r","authors":[],"license":"MIT","icon":"i","installable":false,"distributionType":"binary","installed":true,"installedVersion":null},)"
        R"({"id":"e","name":"E","version":"1","description":"","repository":null,"authors":[],"license":null,"icon":null,"installable":false,"distributionType":null,"installed":false,"installedVersion":null},)"
        R"({"id":"n","name":"N","version":"3","description":"","repository":null,"authors":[],"license":null,"icon":null,"installable":true,"distributionType":"uvx","installed":true,"installedVersion":"1"}])");
    EXPECT_EQ(listing_json({}), "[]");
}

// A local stand-in for the registry host.
class RegistryServer {
public:
    RegistryServer()
        : server_([this](http::Request&) -> Task<http::Response> {
              std::string body;
              unsigned status;
              std::chrono::milliseconds delay;
              {
                  // The answer is copied so that the lock is gone before the wait below. Held
                  // across co_await, it would block answer() and requests() for the whole delay,
                  // and the coroutine might resume on a thread that does not own the mutex.
                  // Counting here includes requests whose client gives up during the delay.
                  std::lock_guard lock(mutex_);
                  ++requests_;
                  body = body_;
                  status = status_;
                  delay = delay_;
              }
              if (delay.count() > 0) {
                  // Suspends the coroutine instead of blocking the server's thread.
                  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
                  co_await timer.async_wait(asio::use_awaitable);
              }
              co_return http::json_text(status, body);
          }) {}
    // The reply stays in force until the next call. Leaving out delay sets it back to zero, so an
    // earlier delay does not carry over.
    void answer(unsigned status, std::string body, std::chrono::milliseconds delay = {}) {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
        delay_ = delay;
    }
    int requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // The log callback keeps the bare pointer, so the vector must outlive every cache made from
    // this source. The timeout of 2000 ms has to stay below the 2500 ms delay that a test uses to
    // provoke it.
    RegistrySource source(std::vector<std::string>* log) {
        RegistrySource s{"http://127.0.0.1:" + std::to_string(server_.port()) + "/registry/v1/latest/registry.json"};
        s.allow_plain_http = true;
        s.timeout = std::chrono::milliseconds(2000);
        s.log = [log](const std::string& l) { log->push_back(l); };
        return s;
    }

private:
    // Guards the four fields below, which the handler and the test body both use.
    std::mutex mutex_;
    int requests_ = 0;
    unsigned status_ = 200;
    std::string body_;
    std::chrono::milliseconds delay_{};
    // Declared last: the handler uses the fields above, so they must be ready before the server
    // starts and remain until it has stopped.
    test::TestServer server_;
};

// GoogleTest builds a new fixture for each test, so the request count and the log start empty.
class RegistryFetch : public ::testing::Test {
protected:
    RegistryServer server;
    std::vector<std::string> log;
    test::IoThreads io{1};
    // Blocks until the coroutine has finished. That makes it valid to capture the cache by
    // reference and to read the log without a lock afterwards.
    RegistryResponse fetch(RegistryCache& cache) {
        return test::spawn_future(io.executor(), [&]() { return fetch_registry(cache); }).get();
    }
};

TEST_F(RegistryFetch, CachesASuccessAndKeepsItWhenARefreshFails) {
    RegistryCache cache(server.source(&log));
    server.answer(200, one_agent);
    auto first = fetch(cache);
    EXPECT_EQ(first.agents.size(), 1u);
    first.agents.clear();  // the caller's copy is its own
    EXPECT_EQ(fetch(cache).agents.size(), 1u);
    EXPECT_EQ(server.requests(), 1);

    auto stale = server.source(&log);
    // With an age limit of zero a success is stale at once, so each fetch asks the server again
    // while the stored document stays available as a fallback.
    stale.max_age = std::chrono::seconds(0);
    RegistryCache always_stale(stale);
    server.answer(200, one_agent);
    EXPECT_EQ(fetch(always_stale).agents.size(), 1u);
    server.answer(500, "{}");
    EXPECT_EQ(fetch(always_stale).agents.size(), 1u);
    // The agent lacks a name, so the document is refused and the version stays "1.0.0" instead of
    // becoming "2".
    server.answer(200, R"({"version":"2","agents":[{"id":"x"}]})");  // one faulty agent refuses all
    EXPECT_EQ(fetch(always_stale).version, "1.0.0");
    // One request came from the first cache, whose second fetch was served from memory, and three
    // from the stale one.
    EXPECT_EQ(server.requests(), 4);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "[registry] fetch failed: HTTP 500 Internal Server Error");
    EXPECT_TRUE(log[1].starts_with("[registry] fetch failed: JSON parse error: ")) << log[1];
}

TEST_F(RegistryFetch, FailuresWithoutAnEarlierSuccessAnswerTheEmptyDocument) {
    struct Case {
        unsigned status;
        std::string body;
        std::chrono::milliseconds delay;
        std::string logged;
    };
    // Statuses 299 and 204 pass as success, so what fails there is the body: "{}" has no version
    // and an empty text is not JSON. The last case is a valid answer that arrives 500 ms after the
    // timeout.
    const Case cases[] = {
        {404, "{}", {}, "[registry] fetch failed: HTTP 404 Not Found"},
        {299, "{}", {}, "[registry] fetch failed: JSON parse error: "},
        {204, "", {}, "[registry] fetch failed: JSON parse error: "},
        {599, "", {}, "[registry] fetch failed: HTTP 599 <unknown status code>"},
        {200, one_agent, std::chrono::milliseconds(2500), "[registry] fetch failed: HTTP request error: "},
    };
    for (const auto& c : cases) {
        log.clear();
        // A new cache for each case, so there is no earlier success to fall back on.
        RegistryCache cache(server.source(&log));
        server.answer(c.status, c.body, c.delay);
        auto doc = fetch(cache);
        EXPECT_EQ(doc, (RegistryResponse{"0.0.0", {}}));
        ASSERT_EQ(log.size(), 1u);
        EXPECT_TRUE(log[0].starts_with(c.logged)) << log[0];
    }
    // Nothing is expected to listen on port 1, so the connection itself fails; this is logged with
    // the same prefix as a timeout.
    RegistrySource nobody{"http://127.0.0.1:1/registry.json"};
    nobody.allow_plain_http = true;
    nobody.log = [&](const std::string& l) { log.push_back(l); };
    log.clear();
    RegistryCache unreachable(nobody);
    EXPECT_EQ(fetch(unreachable).version, "0.0.0");
    // at() throws on an empty log, which fails the test instead of reading past the end.
    EXPECT_TRUE(log.at(0).starts_with("[registry] fetch failed: HTTP request error: "));
    // Plain HTTP is refused unless a test allows it.
    RegistrySource plain = server.source(&log);
    plain.allow_plain_http = false;
    log.clear();
    RegistryCache refused(plain);
    EXPECT_EQ(fetch(refused).version, "0.0.0");
    EXPECT_TRUE(log.at(0).starts_with("[registry] fetch failed: HTTP request error: "));
}

}  // namespace
}  // namespace kestrova::registry
