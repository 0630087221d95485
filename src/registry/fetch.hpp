#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "registry/document.hpp"
#include "util/async_rwlock.hpp"
#include "util/awaitable.hpp"

namespace kestrova::registry {

// The public registry's document; the program's one source of it.
inline constexpr std::string_view registry_url = "https://cdn.agentclientprotocol.com/registry/v1/latest/registry.json";

// Where and how the document is fetched. Only tests point it elsewhere
// (a local server over plain HTTP); the server always uses public().
struct RegistrySource {
    std::string url;
    std::chrono::milliseconds timeout{15000};
    std::chrono::steady_clock::duration max_age = std::chrono::seconds(600);
    bool allow_plain_http = false;
    std::size_t max_body_bytes = 16 * 1024 * 1024;
    // Where "[registry] fetch failed: ..." goes; the process logger when unset.
    std::function<void(const std::string&)> log;

    static RegistrySource public_registry() { return RegistrySource{std::string(registry_url)}; }
};

// The process's one cache of the document (AppState::registry_cache).
class RegistryCache {
public:
    explicit RegistryCache(RegistrySource source = RegistrySource::public_registry()) : source_(std::move(source)) {}
    const RegistrySource& source() const { return source_; }

private:
    friend Task<RegistryResponse> fetch_registry(RegistryCache& cache);
    struct Entry {
        RegistryResponse response;
        std::chrono::steady_clock::time_point fetched_at;
    };
    RegistrySource source_;
    util::AsyncRwLock lock_;
    std::optional<Entry> entry_;
};

// One fetch and decode, without the cache. Blocking (run it on the pool).
std::expected<RegistryResponse, RegistryError> fetch_remote(const RegistrySource& source);

// The current document: the cached copy while younger than max_age, else a
// fresh fetch. Never fails: a failed fetch is logged and answers the last good
// document whatever its age, or version "0.0.0" with no agents. The caller
// owns its copy.
Task<RegistryResponse> fetch_registry(RegistryCache& cache);

}  // namespace kestrova::registry
