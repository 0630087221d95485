/*
 * Keeps events in a queue until their paths have gone quiet. One map holds the time each path was
 * last touched, which decides when an event may leave; another holds the newest single-path event
 * of each path, which decides whether a repeat can be dropped. Both must be kept in step with the
 * queue.
 */
#include "watch/debouncer.hpp"

#include <unordered_set>

namespace kestrova::watch {

Debouncer::Debouncer(std::chrono::milliseconds quiet_time, std::size_t max_pending, std::filesystem::path root)
    : quiet_time_(quiet_time), max_pending_(max_pending), root_(std::move(root)) {}

void Debouncer::add(WatchEvent event, Clock::time_point now) {
    // Done before the repeat check, so even a dropped repeat restarts the quiet time.
    for (const auto& path : event.paths) last_touch_[path.native()] = now;
    if (event.paths.size() == 1) {
        auto it = latest_.find(event.paths.front().native());
        // Only the newest kind counts: of create, modify, modify the last is dropped, but create,
        // modify, create keeps all three.
        if (it != latest_.end() && it->second.kind == event.kind) return;
    }
    if (queue_.size() >= max_pending_) {
        // Too much at once: one rescan of the whole tree stands for all of it.
        queue_.clear();
        latest_.clear();
        last_touch_.clear();
        // The event that hit the limit is replaced too, as the rescan covers it.
        event = WatchEvent{EventKind::rescan, {root_}};
        last_touch_[root_.native()] = now;
    }
    std::uint64_t seq = next_seq_++;
    if (event.paths.size() == 1) latest_[event.paths.front().native()] = Latest{event.kind, seq};
    // An event with several paths ends the run of repeats on each of them: in modify a, rename a
    // to b, modify a, the last one is kept.
    for (std::size_t i = 1; i < event.paths.size(); ++i) latest_.erase(event.paths[i].native());
    if (event.paths.size() > 1) latest_.erase(event.paths.front().native());
    queue_.push_back(Pending{std::move(event), seq});
}

bool Debouncer::ready(const Pending& pending, Clock::time_point now) const {
    for (const auto& path : pending.event.paths) {
        auto it = last_touch_.find(path.native());
        if (it != last_touch_.end() && now - it->second < quiet_time_) return false;
    }
    return true;
}

std::vector<WatchEvent> Debouncer::take_ready(Clock::time_point now) {
    std::vector<WatchEvent> out;
    std::vector<Pending> kept;
    std::unordered_set<std::string> still_named;
    for (auto& pending : queue_) {
        if (ready(pending, now)) {
            for (const auto& path : pending.event.paths) {
                auto latest = latest_.find(path.native());
                // Forgotten once handed out, or the next event of that kind would be dropped as a
                // repeat of one no longer queued. The seq check spares the entry of a newer event.
                if (latest != latest_.end() && latest->second.seq == pending.seq) latest_.erase(latest);
            }
            out.push_back(std::move(pending.event));
        } else {
            for (const auto& path : pending.event.paths) still_named.insert(path.native());
            kept.push_back(std::move(pending));
        }
    }
    queue_ = std::move(kept);
    if (!out.empty()) {
        // Paths of waiting events keep their times; the others go, so the map does not grow with
        // every path ever seen.
        std::erase_if(last_touch_, [&](const auto& item) { return !still_named.contains(item.first); });
    }
    return out;
}

}  // namespace kestrova::watch
