#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "git/watch/registry.hpp"
#include "support/collector.hpp"
#include "support/git_repo.hpp"
#include "support/io_threads.hpp"
#include "support/sse.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::git_watcher::test {

using Json = nlohmann::ordered_json;

using kestrova::test::Collector;

// The wire form of every event a receiver gets, in order, until its channel closes.
using EventLog = Collector<Json>;

// The index of the first event after `from` for which `match` holds.
std::optional<std::size_t> find_event(const std::vector<Json>& events, std::size_t from,
                                      const std::function<bool(const Json&)>& match);
bool is_type(const Json& event, const std::string& type);

// The event a watch stream message carries; an empty object for a comment.
Json event_of(const kestrova::test::SseMessage& message);
// The index of the first stream message from `from` on that carries an event of this type.
std::optional<std::size_t> wait_type(kestrova::test::SseReader& reader, const std::string& type, std::size_t from = 0);

// A real repository with one commit, watched through a registry that runs on
// its own threads. Every test ends with every watcher stopped and every loop
// finished.
class WatchTest : public ::testing::Test {
protected:
    WatchTest();
    ~WatchTest() override;

    // A subscription whose events are logged; the log finishes when the channel closes.
    std::shared_ptr<EventLog> subscribe(const std::string& id, const std::filesystem::path& folder);
    void release(const std::string& id);
    std::size_t watcher_count();
    std::optional<std::size_t> subscriber_count(const std::string& id);

    // A registry with its own idle delay and poll period (both kept small or
    // large as the test needs), seeing every folder on a network drive or none.
    void use_registry(std::chrono::milliseconds idle_delay, std::uint64_t poll_secs, bool network_drive = false);

    kestrova::test::TempDir tmp_;
    std::filesystem::path repo_;
    kestrova::test::IoThreads io_{4};
    std::shared_ptr<GitWatcherRegistry> registry_;
    std::uint64_t poll_secs_ = 30;
    std::vector<std::shared_ptr<EventLog>> logs_;
};

}  // namespace kestrova::git_watcher::test
