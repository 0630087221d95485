#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/pty.hpp"
#include "terminal/activity.hpp"
#include "terminal/pending_image.hpp"
#include "terminal/scrollback.hpp"
#include "terminal/terminal_event.hpp"
#include "terminal/terminal_writer.hpp"
#include "util/broadcast.hpp"

namespace kestrova::terminal {

// Capacity of a terminal's output broadcast and of an agent terminal's activity broadcast.
inline constexpr std::size_t broadcast_capacity = 256;

// Whether a terminal's program has ended, and with which code. Shared by every
// run of the terminal. Thread-safe.
class ExitState {
public:
    struct Snapshot {
        bool exited = false;
        std::optional<std::int32_t> code;
    };

    Snapshot get() const {
        std::lock_guard lock(mutex_);
        return {exited_, code_};
    }
    void set_exited(std::int32_t code) {
        std::lock_guard lock(mutex_);
        exited_ = true;
        code_ = code;
    }
    // Claims the terminal for a restart: only an exited terminal that no other
    // restart has claimed. The claim ends with finish_restart.
    bool claim_restart() {
        std::lock_guard lock(mutex_);
        if (!exited_ || restarting_) return false;
        restarting_ = true;
        return true;
    }
    // `started`: the new run is in place, so the terminal runs again.
    void finish_restart(bool started) {
        std::lock_guard lock(mutex_);
        restarting_ = false;
        if (started) {
            exited_ = false;
            code_.reset();
        }
    }

private:
    mutable std::mutex mutex_;
    bool exited_ = false;
    std::optional<std::int32_t> code_;
    bool restarting_ = false;
};

// The agent-CLI extras of a terminal.
struct CliExtras {
    util::Broadcast<TerminalActivity> activity_tx{broadcast_capacity};
    std::shared_ptr<ActivityLog> activity_log = std::make_shared<ActivityLog>();
    std::shared_ptr<UserMessageLog> user_messages = std::make_shared<UserMessageLog>();
};

// What one start of a program in a terminal owns; a restart replaces all of it.
struct TerminalRun {
    std::shared_ptr<platform::PtyMaster> master;
    std::shared_ptr<TerminalWriter> writer;
    std::shared_ptr<platform::PtyChild> child;
    std::shared_ptr<Scrollback> scrollback;
    std::shared_ptr<std::atomic<bool>> ready;
    std::shared_ptr<PendingImage> pending_image;
};

// One terminal of the manager's map. A record never changes after it is
// registered: a restart registers a new record under the same id that shares
// the broadcast, the exit state, the client counter and the agent extras.
struct Terminal {
    std::string id;
    std::string project_id;
    std::string cwd;
    util::Broadcast<TerminalEvent> output_tx{broadcast_capacity};
    std::shared_ptr<ExitState> exit = std::make_shared<ExitState>();
    std::shared_ptr<std::atomic<std::uint32_t>> ws_clients = std::make_shared<std::atomic<std::uint32_t>>(0);
    std::optional<CliExtras> cli;
    TerminalRun run;
};

}  // namespace kestrova::terminal
