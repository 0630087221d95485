/*
 * Runs the watch route in a test server and reads it as a client would, over server-sent events.
 * The base fixture supplies the repository and the registry; start copies the current settings
 * into the route's services, open connects a reader, and git events then come back as messages.
 * The tests follow a stream from its first refresh through keep-alive lines to its end, either by
 * the client leaving or by the repository being deleted. The two caches are shared with the route,
 * so a test can fill them beforehand and inspect what the stream did to them.
 */
#include <gtest/gtest.h>

#include "git/watch/status_cache.hpp"
#include "http/router.hpp"
#include "routes/git/log_cache.hpp"
#include "routes/git/watch.hpp"
#include "support/eventually.hpp"
#include "support/sse.hpp"
#include "support/test_server.hpp"
#include "watch_fixture.hpp"

namespace kestrova::git_watcher::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kestrova::test::HttpClient;
using kestrova::test::HttpResponse;

class WatchStream : public WatchTest {
protected:
    // The route handler reads repo_ through this, so the server goes first, before the base
    // destructor stops the registry and the fixture's members are destroyed.
    ~WatchStream() override { server_.reset(); }

    // Serves the stream of the project "p1" (the test repository) with the
    // registry and settings chosen so far.
    void start(std::chrono::milliseconds keep_alive = 20ms) {
        // The poll period is copied here, so a test that wants other settings has to call
        // use_registry before start().
        routes::git::watch::WatchServices services{registry_, status_cache_, history_cache_,
                                                   [secs = poll_secs_]() -> Task<std::uint64_t> { co_return secs; }};
        services.keep_alive = keep_alive;
        http::Router router;
        router.route("/api/projects/{id}/git/watch").get([this, services](http::Request& req) -> Task<http::Response> {
            std::string id(req.param("id").value_or(""));
            if (id != "p1") co_return http::error(404, "Project not found");
            std::string folder = repo_.string();
            co_return co_await routes::git::watch::watch_stream(services, std::move(id), std::move(folder));
        });
        server_ = std::make_unique<kestrova::test::TestServer>(std::move(router).handler());
    }
    std::unique_ptr<kestrova::test::SseReader> open() {
        return std::make_unique<kestrova::test::SseReader>(server_->port(), "/api/projects/p1/git/watch");
    }
    template <typename F>
    auto on_io(F make) {
        // Blocking on get() keeps the caller's locals alive while the task runs on the io threads,
        // which is why the tests can capture by reference.
        return kestrova::test::spawn_future(io_.executor(), std::move(make)).get();
    }

    std::shared_ptr<GitStatusCache> status_cache_ = std::make_shared<GitStatusCache>();
    std::shared_ptr<routes::git::log::GitLogCache> history_cache_ = std::make_shared<routes::git::log::GitLogCache>();
    std::unique_ptr<kestrova::test::TestServer> server_;
};

TEST_F(WatchStream, UnknownProjectsAreNotFoundAndStartNoWatcher) {
    start();
    HttpClient client(server_->port());
    auto res = client.get("/api/projects/nope/git/watch");
    EXPECT_EQ(res.status, 404u);
    EXPECT_EQ(res.body, R"({"error":"Project not found"})");
    EXPECT_EQ(watcher_count(), 0u);
}

TEST_F(WatchStream, EventsAsDataLinesThatKeepTheCachesCurrent) {
    start();
    on_io([&]() -> Task<void> {
        // The guard holds the write lock until the coroutine ends. One entry belongs to the
        // project and one to a submodule key, so the later check can tell which of them the stream
        // drops.
        auto guard = co_await history_cache_->authors_cache.lock.write();
        history_cache_->authors_cache.map["p1"] = {"someone"};
        history_cache_->authors_cache.map["p1:libs/a"] = {"kept"};
    });
    auto reader = open();
    auto status = wait_type(*reader, "status");
    ASSERT_TRUE(status);
    // Searching from the status message's index proves the order: the commit has to arrive after
    // the status.
    auto last = wait_type(*reader, "last_commit", *status);
    ASSERT_TRUE(last);
    const auto messages = reader->messages.items();
    EXPECT_TRUE(messages[*status].text.starts_with(R"(data: {"type":"status","data":{"isRepo":true,"branch":"main")"))
        << messages[*status].text;
    EXPECT_EQ(event_of(messages[*last])["data"]["message"], "first");

    auto cached = on_io([&] { return status_cache_->lookup(repo_.string(), std::nullopt); });
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->branch, "main");
    auto authors = on_io([&]() -> Task<std::map<std::string, std::vector<std::string>>> {
        auto guard = co_await history_cache_->authors_cache.lock.read();
        co_return history_cache_->authors_cache.map;
    });
    // Only the project's own authors entry was dropped; the submodule's entry survives.
    EXPECT_EQ(authors, (std::map<std::string, std::vector<std::string>>{{"p1:libs/a", {"kept"}}}));

    reader->leave();
    auto res = reader->response();
    EXPECT_EQ(res.status, 200u);
    EXPECT_EQ(res.header("content-type"), "text/event-stream");
    EXPECT_EQ(res.header("cache-control"), "no-cache");
}

TEST_F(WatchStream, QuietStreamsSendBareCommentLines) {
    start();
    auto reader = open();
    auto last = wait_type(*reader, "last_commit");
    ASSERT_TRUE(last);
    // The size check guards the indexing: with the commit at index 3, six messages must be there
    // before index 5 is read. The 30 s poll period leaves room for the 20 ms keep-alive lines to
    // follow directly.
    EXPECT_TRUE(reader->messages.wait_for([&](const std::vector<kestrova::test::SseMessage>& all) {
        return all.size() > *last + 2 && all[*last + 1].text == ":" && all[*last + 2].text == ":";
    }));
}

TEST_F(WatchStream, AClientThatGoesAwayReleasesItsSubscription) {
    use_registry(50ms, 30);
    start();
    auto reader = open();
    ASSERT_TRUE(wait_type(*reader, "last_commit"));
    EXPECT_EQ(subscriber_count("p1"), 1u);
    reader->leave();
    reader->response();
    // Removal comes only after the 50 ms idle delay, so the count has to be awaited instead of
    // read once.
    EXPECT_TRUE(kestrova::test::eventually([&] { return watcher_count() == 0; })) << "released, then removed once idle";
}

TEST_F(WatchStream, ADeletedRepositoryEndsTheStream) {
    // With an idle delay of 30 s, a watcher count of 0 at the end comes from the deletion and not
    // from idling.
    use_registry(30s, 1);
    start();
    auto reader = open();
    ASSERT_TRUE(wait_type(*reader, "last_commit"));
    fs::remove_all(repo_);
    auto res = reader->response();
    EXPECT_TRUE(res.complete) << "the body ends, not the connection";
    EXPECT_EQ(watcher_count(), 0u);
}

}  // namespace
}  // namespace kestrova::git_watcher::test
