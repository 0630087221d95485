#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "git/branch_refs.hpp"
#include "git/commit_entry.hpp"
#include "git/status_record.hpp"
#include "record/api.hpp"
#include "record/schema.hpp"
#include "util/broadcast.hpp"

// What a project's git watcher tells the streams of that project.
namespace kestrova::git_watcher {

namespace event {
struct Status {
    git::status::GitStatus status;
};
struct Branches {
    std::vector<git::BranchEntry> branches;
};
struct LastCommit {
    std::optional<git::CommitEntry> commit;  // absent when there is no commit to show
};
struct SubmoduleStatus {
    std::string path;  // as the refresh request named the submodule
    git::status::GitStatus status;
};
struct WatchWarning {
    std::string message;
};
}  // namespace event

using GitWatchEvent =
    std::variant<event::Status, event::Branches, event::LastCommit, event::SubmoduleStatus, event::WatchWarning>;

// Events are shared, not copied, by the streams that receive them.
using EventPtr = std::shared_ptr<const GitWatchEvent>;
using EventSender = util::Broadcast<EventPtr>;
using EventReceiver = EventSender::Receiver;

inline constexpr std::size_t event_channel_capacity = 64;

// Sends without waiting; an event nobody listens to is dropped.
inline void publish(const EventSender& tx, GitWatchEvent event) {
    tx.send(std::make_shared<const GitWatchEvent>(std::move(event)));
}

// The wire form, {"type": ..., "data": ...}, is written by the record writers
// (record/api.hpp); this is it as a document, for callers that inspect it.
nlohmann::ordered_json to_json(const GitWatchEvent& event);

// Which part of a repository a refresh recomputes. Ordered: two requests for
// one target merge into the larger kind.
enum class RefreshKind : std::uint8_t {
    refs = 0,    // the branch list
    status = 1,  // the status
    full = 2,    // status, branch list and last commit
};

inline RefreshKind merge_kinds(RefreshKind a, RefreshKind b) { return a < b ? b : a; }

// Absent: the project's repository; present: a submodule by its path.
using RefreshTarget = std::optional<std::string>;

}  // namespace kestrova::git_watcher

namespace kestrova::record {

template <>
struct Schema<git_watcher::event::SubmoduleStatus> {
    using E = git_watcher::event::SubmoduleStatus;
    static constexpr std::string_view type_name = "SubmoduleStatus";
    static constexpr auto fields = record::fields(field("path", &E::path), field("status", &E::status));
};

template <>
struct Schema<git_watcher::event::WatchWarning> {
    static constexpr std::string_view type_name = "WatchWarning";
    static constexpr auto fields = record::fields(field("message", &git_watcher::event::WatchWarning::message));
};

}  // namespace kestrova::record

// The message codec lives in the source file that instantiates the writers.
KESTROVA_RECORD_WRITER_ELSEWHERE(kestrova::git_watcher::GitWatchEvent)
