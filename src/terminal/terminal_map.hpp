#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "terminal/terminal.hpp"

namespace kestrova::terminal {

// The terminals by id, behind one lock held only to look up, insert, replace
// or remove a record. Shared with the pumps and watches, which may outlive a
// manager call (and the manager itself at shutdown).
class TerminalMap {
public:
    std::shared_ptr<const Terminal> find(std::string_view id) const {
        std::lock_guard lock(mutex_);
        auto it = terminals_.find(std::string(id));
        return it == terminals_.end() ? nullptr : it->second;
    }

    void insert(std::shared_ptr<const Terminal> record) {
        std::lock_guard lock(mutex_);
        terminals_[record->id] = std::move(record);
    }

    // Puts `next` in place of `current`; false when `current` is no longer registered.
    bool replace(const std::shared_ptr<const Terminal>& current, std::shared_ptr<const Terminal> next) {
        std::lock_guard lock(mutex_);
        auto it = terminals_.find(current->id);
        if (it == terminals_.end() || it->second != current) return false;
        it->second = std::move(next);
        return true;
    }

    std::shared_ptr<const Terminal> remove(std::string_view id) {
        std::lock_guard lock(mutex_);
        auto it = terminals_.find(std::string(id));
        if (it == terminals_.end()) return nullptr;
        auto record = std::move(it->second);
        terminals_.erase(it);
        return record;
    }

    template <typename F>
    void for_each(F&& f) const {
        std::lock_guard lock(mutex_);
        for (const auto& [id, record] : terminals_) f(*record);
    }

    std::unordered_map<std::string, std::shared_ptr<const Terminal>> take_all() {
        std::lock_guard lock(mutex_);
        return std::exchange(terminals_, {});
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const Terminal>> terminals_;
};

}  // namespace kestrova::terminal
