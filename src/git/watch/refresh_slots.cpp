/*
 * Serializes refreshes per target: the caller that finds a slot idle becomes its runner and loops
 * until no request is pending, while other callers leave their kind in the slot and return at
 * once.
 */
#include "git/watch/refresh_slots.hpp"

#include <utility>

#include "git/watch/refresh.hpp"

namespace kestrova::git_watcher {

bool RefreshSlot::try_start(RefreshKind kind) {
    std::lock_guard lock(mutex_);
    if (!running_) {
        running_ = true;
        return true;
    }
    pending_ = pending_ ? merge_kinds(*pending_, kind) : kind;
    return false;
}

std::optional<RefreshKind> RefreshSlot::next_run() {
    std::lock_guard lock(mutex_);
    if (!pending_) {
        running_ = false;
        return std::nullopt;
    }
    return std::exchange(pending_, std::nullopt);
}

RefreshSlots::RefreshSlots() { slots_.emplace(std::nullopt, std::make_shared<RefreshSlot>()); }

std::shared_ptr<RefreshSlot> RefreshSlots::slot(const RefreshTarget& target) {
    std::lock_guard lock(mutex_);
    // A new target gets a null pointer here, filled under the same lock, so concurrent callers
    // share one slot.
    auto& slot = slots_[target];
    if (!slot) slot = std::make_shared<RefreshSlot>();
    return slot;
}

namespace {

// False when the request was only recorded.
Task<bool> run_in_slot(const RefreshContext& context, RefreshTarget target, RefreshKind kind) {
    const auto slot = context.slots->slot(target);
    if (!slot->try_start(kind)) co_return false;
    // If three requests arrive during the first run, they merge into one pending kind and cause
    // one more run, not three.
    for (std::optional<RefreshKind> next = kind; next; next = slot->next_run())
        co_await run_refresh(context.project_path, target, *next, context.tx, context.numstats);
    co_return true;
}

}  // namespace

Task<void> dispatch_refresh(const RefreshContext& context, RefreshTarget target, RefreshKind kind) {
    const bool submodule = target.has_value();
    const bool ran = co_await run_in_slot(context, std::move(target), kind);
    // A caller that only recorded its request stops here; the submodule's runner refreshes the
    // parent once its reruns are done.
    if (!ran || !submodule) co_return;
    RefreshTarget repository;
    co_await run_in_slot(context, repository, RefreshKind::status);
}

}  // namespace kestrova::git_watcher
