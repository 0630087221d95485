/*
 * Keeps secrets in a mutex-guarded map and hands them to the code under test through three
 * closures that store, look up and erase entries. Each closure checks the failure set by the test
 * first, under the same lock as the map, so while one is set the map is neither read nor changed.
 * The test seeds and inspects the map directly, whatever failure is set.
 */
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/credential_store.hpp"

// A credential store in memory for tests, which can be switched to fail as a
// whole (an unavailable store, or one that refuses entries).
namespace kestrova::test {

class FakeCredentialStore {
public:
    using Failure = platform::CredentialFailure;

    static Failure unavailable() {
        return {Failure::Class::no_storage_access, "Couldn't access platform secure storage: no bus"};
    }

    // Passing nullopt makes the operations work again, with the entries from before still in
    // place.
    void fail_with(std::optional<Failure> failure) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(failure);
    }
    std::map<std::string, std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // Writes under the service name "kestrova", so a lookup finds the entry only when it asks with
    // that same service.
    void put(const std::string& account, const std::string& secret) {
        std::lock_guard lock(mutex_);
        entries_[key("kestrova", account)] = secret;
    }

    // The store's operations; the object must outlive them.
    platform::CredentialStore seam() {
        return {
            [this](std::string_view s, std::string_view a, std::string_view secret) -> std::expected<void, Failure> {
                std::lock_guard lock(mutex_);
                if (failure_) return std::unexpected(*failure_);
                entries_[key(s, a)] = secret;
                return {};
            },
            [this](std::string_view s, std::string_view a) -> std::expected<std::string, Failure> {
                std::lock_guard lock(mutex_);
                if (failure_) return std::unexpected(*failure_);
                auto it = entries_.find(key(s, a));
                if (it == entries_.end()) return std::unexpected(Failure{Failure::Class::no_entry, "none"});
                return it->second;
            },
            [this](std::string_view s, std::string_view a) -> std::expected<void, Failure> {
                std::lock_guard lock(mutex_);
                if (failure_) return std::unexpected(*failure_);
                // erase returns how many entries went, so erasing the same pair twice gives
                // no_entry the second time.
                if (entries_.erase(key(s, a)) == 0) return std::unexpected(Failure{Failure::Class::no_entry, "none"});
                return {};
            }};
    }

    // "kestrova" and "openai" give "kestrova/openai", the form in which entries() shows its keys.
    static std::string key(std::string_view service, std::string_view account) {
        return std::string(service) + "/" + std::string(account);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> entries_;
    std::optional<Failure> failure_;
};

}  // namespace kestrova::test
