/*
 * Implements the fixture that runs a watcher registry on its own threads over a real repository,
 * and the helpers that search its events. subscribe hands the new receiver to a pump coroutine,
 * which copies each event as JSON into a log until the channel closes. Calls on the registry are
 * run on the io executor and waited for, so tests can use them like plain functions.
 */
#include "watch_fixture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace kestrova::git_watcher::test {

namespace fs = std::filesystem;

namespace {

// Both parameters are taken by value so that the coroutine frame owns them after subscribe has
// returned.
Task<void> pump(EventReceiver receiver, std::shared_ptr<EventLog> log) {
    for (;;) {
        auto next = co_await receiver.recv();
        // A lagged receiver has missed events but can go on reading; other errors end the loop.
        if (next) {
            log->push(to_json(**next));
        } else if (next.error().kind != util::RecvError::Kind::lagged) {
            break;
        }
    }
    log->finish();
}

}  // namespace

std::optional<std::size_t> find_event(const std::vector<Json>& events, std::size_t from,
                                      const std::function<bool(const Json&)>& match) {
    // The event at from itself counts: a match at 2 is found with from = 2, so a caller wanting a
    // later one passes 3.
    for (std::size_t i = from; i < events.size(); ++i)
        if (match(events[i])) return i;
    return std::nullopt;
}

bool is_type(const Json& event, const std::string& type) { return event.value("type", "") == type; }

Json event_of(const kestrova::test::SseMessage& message) {
    // A comment line has no data to parse. An object is returned because is_type calls value(),
    // which throws on a JSON null.
    return message.data.empty() ? Json::object() : Json::parse(message.data);
}

std::optional<std::size_t> wait_type(kestrova::test::SseReader& reader, const std::string& type, std::size_t from) {
    return reader.wait_for([&](const kestrova::test::SseMessage& m) { return is_type(event_of(m), type); }, from);
}

WatchTest::WatchTest() {
    repo_ = kestrova::test::init_repo(tmp_.path() / "repo");
    kestrova::test::commit_file(repo_, "a.txt", "one\n", "first");
    use_registry(std::chrono::seconds(30), 30);
}

WatchTest::~WatchTest() {
    // Stopping the registry closes the channels, which lets each pump finish its log; waiting for
    // the logs first would wait in vain.
    kestrova::test::spawn_future(io_.executor(), [this] { return registry_->stop(); }).get();
    registry_.reset();
    for (auto& log : logs_) EXPECT_TRUE(log->wait_finished()) << "a watcher did not stop";
}

void WatchTest::use_registry(std::chrono::milliseconds idle_delay, std::uint64_t poll_secs, bool network_drive) {
    if (registry_) kestrova::test::spawn_future(io_.executor(), [this] { return registry_->stop(); }).get();
    GitWatcherRegistry::Options options{idle_delay, [network_drive](const fs::path&) { return network_drive; }};
    registry_ = std::make_shared<GitWatcherRegistry>(io_.executor(), std::move(options));
    poll_secs_ = poll_secs;
}

std::shared_ptr<EventLog> WatchTest::subscribe(const std::string& id, const fs::path& folder) {
    PollSetting setting = [secs = poll_secs_]() -> Task<std::uint64_t> { co_return secs; };
    auto receiver = kestrova::test::spawn_future(io_.executor(), [&, setting]() {
                        // The qualified name is needed because the member function subscribe hides
                        // the free one here.
                        return git_watcher::subscribe(registry_, setting, id, folder.string());
                    }).get();
    EXPECT_TRUE(receiver.has_value());
    auto log = std::make_shared<EventLog>();
    asio::co_spawn(io_.executor(), pump(std::move(*receiver), log), asio::detached);
    logs_.push_back(log);
    return log;
}

void WatchTest::release(const std::string& id) {
    kestrova::test::spawn_future(io_.executor(), [&] { return release_subscription(registry_, id); }).get();
}

std::size_t WatchTest::watcher_count() {
    return kestrova::test::spawn_future(io_.executor(), [&] { return registry_->watcher_count(); }).get();
}

std::optional<std::size_t> WatchTest::subscriber_count(const std::string& id) {
    return kestrova::test::spawn_future(io_.executor(), [&] { return registry_->subscriber_count(id); }).get();
}

}  // namespace kestrova::git_watcher::test
