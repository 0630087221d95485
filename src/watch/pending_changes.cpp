/*
 * Gathers change batches and decides when they are due, then reduces them to one. Each add moves
 * the due time, which the caller watches through flush_at; take does not check it, and starts a
 * fresh round.
 */
#include "watch/pending_changes.hpp"

#include <algorithm>
#include <unordered_map>

#include "watch/path_rules.hpp"

namespace kestrova::watch {

void PendingChanges::add(ChangeBatch batch, Clock::time_point now) {
    if (batch.empty()) return;
    auto append = [](auto& to, auto& from) {
        to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    };
    append(pending_.changes, batch.changes);
    append(pending_.affected_dirs, batch.affected_dirs);
    append(pending_.modified_paths, batch.modified_paths);
    // Set by the first batch of a round only, so steady changes cannot put off the flush for ever.
    if (!first_pending_deadline_) first_pending_deadline_ = now + timing_.longest_wait;
    // Counted before duplicates are removed; modified paths do not count.
    bool large = pending_.changes.size() + pending_.affected_dirs.size() >= timing_.large_batch;
    auto candidate = now + (large ? timing_.long_wait : timing_.short_wait);
    // With default timing, a small batch at 0 ms is due at 300; one at 200 moves that to 500. A
    // large merge at 1500 would give 2500 but is held to 2000.
    flush_at_ = std::min(candidate, *first_pending_deadline_);
}

std::optional<ChangeBatch> PendingChanges::take() {
    ChangeBatch out;
    out.affected_dirs = collapse_dirs(std::move(pending_.affected_dirs));
    auto& modified = pending_.modified_paths;
    std::sort(modified.begin(), modified.end());
    modified.erase(std::unique(modified.begin(), modified.end()), modified.end());
    out.modified_paths = std::move(modified);
    // Only the latest record of a path stays, in the place it was added.
    std::unordered_map<std::string, std::size_t> last;
    // For a created, b created, a deleted, the last index of a is 2, so b and then the deletion of
    // a remain.
    for (std::size_t i = 0; i < pending_.changes.size(); ++i) last[pending_.changes[i].path] = i;
    for (std::size_t i = 0; i < pending_.changes.size(); ++i) {
        if (last[pending_.changes[i].path] == i) out.changes.push_back(std::move(pending_.changes[i]));
    }
    pending_ = ChangeBatch{};
    first_pending_deadline_.reset();
    flush_at_.reset();
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace kestrova::watch
