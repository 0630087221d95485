/*
 * Runs each started rule as a loop on its own thread: connect, log in, forward until the session
 * ends, then wait and try again. The manager's coroutines only launch, signal and join these
 * threads; results come back through the shared status board. A start or stop first takes the
 * lifecycle lock, then signals the old thread, silences its reports and joins it before anything
 * new is launched. The destructor does the same signalling and joining without coroutines.
 */
#include "db/ssh_tunnel/tunnel_manager.hpp"

#include <pthread.h>

#include <cerrno>
#include <thread>

#include "db/ssh_tunnel/forward_loop.hpp"
#include "util/blocking_pool.hpp"
#include "util/os_error.hpp"

namespace kestrova::db::ssh_tunnel {

namespace {

using settings::SshTunnelConfig;
using settings::SshTunnelRule;

// What a rule's thread shares with the manager.
struct RuleControl {
    std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();
    // Kept apart from `stop`: that one ends the work, this one silences the reports. The status
    // board reads and sets it under its own lock.
    std::atomic<bool> cancelled{false};
};

// How one pass of connecting and forwarding ended. `stopped` is looked at first, so an error
// beside it is ignored.
struct Attempt {
    bool stopped = false;
    std::string error;
    // A failure that another attempt cannot cure.
    bool final = false;
};

// Holds its own copies of the settings and shares the board and the control, so the thread never
// reaches into the manager object.
class RuleRun {
public:
    RuleRun(JumpHostEnvironment env, SshTunnelConfig config, SshTunnelRule rule, std::shared_ptr<StatusBoard> board,
            std::shared_ptr<RuleControl> control)
        : env_(std::move(env)),
          config_(std::move(config)),
          rule_(std::move(rule)),
          board_(std::move(board)),
          control_(std::move(control)) {}

    void run() {
        auto delay = env_.first_retry_delay;
        for (;;) {
            if (control_->stop->fired()) return report(TunnelState::stopped);
            report(TunnelState::starting);
            auto attempt = connect_and_forward(delay);
            if (attempt.stopped) return report(TunnelState::stopped);
            if (attempt.final || is_final(attempt.error)) return report(TunnelState::error, attempt.error);
            report(TunnelState::reconnecting, "Reconnecting...");
            if (control_->stop->wait_for(delay)) return report(TunnelState::stopped);
            // A first delay of 1 s with a maximum of 5 s gives waits of 1, 2, 4, 5 and 5 s.
            delay = std::min(delay * 2, env_.max_retry_delay);
        }
    }

private:
    // Decides by pieces of the message text, so rewording one of these messages changes which
    // failures are retried. "Port 5433 already in use" ends the rule, while "Failed to bind port
    // 5433: ..." with another reason is tried again.
    static bool is_final(const std::string& error) {
        return error.find("Authentication failed") != std::string::npos ||
               error.find("Credentials need to be re-entered") != std::string::npos ||
               error.find("already in use") != std::string::npos;
    }

    void report(TunnelState state, std::optional<std::string> error = std::nullopt) {
        board_->report(control_->cancelled, rule_.id, state, std::move(error));
    }

    // `delay` is the caller's retry wait, passed by reference so that a successful login can reset
    // it.
    Attempt connect_and_forward(std::chrono::milliseconds& delay) {
        auto session = connect_with_timeout(env_, config_, control_->stop);
        // Checked before the session's own error: firing the stop makes a running connect fail,
        // and that must count as a stop, not as a failure to retry.
        if (control_->stop->fired()) return {true, {}};
        if (!session) return {false, std::move(session.error().text)};
        if (auto auth = authenticate(env_, **session, config_); !auth) {
            if (control_->stop->fired()) return {true, {}};
            return {false, std::move(auth.error().text)};
        }
        report(TunnelState::running);
        // A session lost after a long run is retried after the first delay again, not after the
        // longest wait reached earlier.
        delay = env_.first_retry_delay;
        if (rule_.direction == "local") return local_forward(**session);
        if (rule_.direction == "remote") return remote_forward(**session);
        // Marked final because the direction comes from the rule itself and no retry would change
        // it.
        return {false, "Unknown direction \"" + rule_.direction + "\" (expected \"local\" or \"remote\")", true};
    }

    Attempt local_forward(SshSession& session) {
        auto listener = listen_loopback(rule_.localPort);
        const auto port = std::to_string(rule_.localPort);
        if (!listener) {
            if (listener.error() == EADDRINUSE) return {false, "Port " + port + " already in use"};
            return {false, "Failed to bind port " + port + ": " + util::os_error_text(listener.error())};
        }
        // The listener lives until this function returns, so the port stays taken for the whole
        // forward and is free again before the next attempt binds it.
        auto end = run_local_forward(session, listener->get(), rule_.remoteHost, rule_.remotePort, *control_->stop);
        return {end.stopped, std::move(end.error)};
    }

    Attempt remote_forward(SshSession& session) {
        // The jump host's loopback: a forward reachable from its network would
        // open this machine's port to everyone there.
        const std::string bind_address = "127.0.0.1";
        if (auto granted = session.listen_forward(bind_address, rule_.remotePort); !granted)
            return {false, "Remote forward request failed: " + granted.error().text};
        auto end = run_remote_forward(session, rule_.localPort, *control_->stop);
        // Withdrawn only on a deliberate stop with a live session; over a lost session the request
        // could not be sent.
        if (end.stopped && session.alive()) session.cancel_forward(bind_address, rule_.remotePort);
        return {end.stopped, std::move(end.error)};
    }

    JumpHostEnvironment env_;
    SshTunnelConfig config_;
    SshTunnelRule rule_;
    std::shared_ptr<StatusBoard> board_;
    std::shared_ptr<RuleControl> control_;
};

}  // namespace

struct SshTunnelManager::RuleThread {
    std::shared_ptr<RuleControl> control = std::make_shared<RuleControl>();
    std::thread thread;

    // Joins here because destroying a joinable std::thread ends the program. The stop is fired
    // first, or the join could wait for as long as the tunnel runs.
    ~RuleThread() {
        control->stop->fire();
        if (thread.joinable()) thread.join();
    }
};

SshTunnelManager::SshTunnelManager(JumpHostEnvironment env) : env_(std::move(env)) {}

SshTunnelManager::~SshTunnelManager() {
    std::map<std::string, std::shared_ptr<RuleThread>> tasks;
    {
        std::lock_guard lock(tasks_mutex_);
        tasks.swap(tasks_);
    }
    // All stops are fired before the first join in clear(), so the threads wind down side by side
    // and the wait is that of the slowest, not the sum.
    for (auto& [id, task] : tasks) task->control->stop->fire();
    tasks.clear();
}

std::vector<TunnelStatus> SshTunnelManager::get_status() const { return statuses_->all(); }

std::optional<TunnelStatus> SshTunnelManager::status_of(const std::string& rule_id) const {
    return statuses_->find(rule_id);
}

void SshTunnelManager::set_status(const std::string& rule_id, TunnelState state, std::optional<std::string> error) {
    statuses_->set(rule_id, state, std::move(error));
}

// The caller must hold lifecycle_. A thread that ended by itself with an error still has its entry
// in the map, and is joined here too.
Task<void> SshTunnelManager::stop_locked(const std::string& rule_id) {
    std::shared_ptr<RuleThread> task;
    {
        std::lock_guard lock(tasks_mutex_);
        if (auto it = tasks_.find(rule_id); it != tasks_.end()) {
            task = std::move(it->second);
            tasks_.erase(it);
        }
    }
    if (!task) {
        statuses_->set(rule_id, TunnelState::stopped);
        co_return;
    }
    task->control->stop->fire();
    // Recorded before the join, so "stopped" shows at once and whatever the thread still reports
    // while ending is dropped.
    statuses_->stop(task->control->cancelled, rule_id);
    // The join may block, so it runs off the event loop. The reference to `task` holds because
    // this coroutine's frame stays alive while it waits.
    co_await util::run_blocking([&task]() noexcept {
        if (task->thread.joinable()) task->thread.join();
    });
}

Task<void> SshTunnelManager::start_tunnel(SshTunnelConfig config, SshTunnelRule rule) {
    auto turn = co_await lifecycle_.lock();
    co_await stop_locked(rule.id);
    // Set before the thread exists; afterwards it could overwrite a newer state the thread had
    // already reported.
    statuses_->set(rule.id, TunnelState::starting);
    // Each start makes a new control, so the cancelled flag of the previous run cannot silence
    // this one.
    auto task = std::make_shared<RuleThread>();
    auto run = std::make_shared<RuleRun>(env_, std::move(config), rule, statuses_, task->control);
    task->thread = std::thread([run] {
        pthread_setname_np(pthread_self(), "ssh-tunnel");
        run->run();
    });
    std::lock_guard lock(tasks_mutex_);
    tasks_[rule.id] = std::move(task);
}

Task<void> SshTunnelManager::stop_tunnel(std::string rule_id) {
    auto turn = co_await lifecycle_.lock();
    co_await stop_locked(rule_id);
}

Task<void> SshTunnelManager::stop_all() {
    auto turn = co_await lifecycle_.lock();
    // The ids are copied first because stop_locked takes tasks_mutex_ itself and erases from the
    // map being walked.
    std::vector<std::string> ids;
    {
        std::lock_guard lock(tasks_mutex_);
        for (const auto& [id, task] : tasks_) ids.push_back(id);
    }
    for (const auto& id : ids) co_await stop_locked(id);
}

void SshTunnelManager::init_statuses(const std::vector<SshTunnelRule>& rules) {
    std::vector<std::string> ids;
    for (const auto& rule : rules) ids.push_back(rule.id);
    statuses_->init(ids);
}

Task<void> SshTunnelManager::start_auto_start_rules(SshTunnelConfig config, std::vector<SshTunnelRule> rules) {
    for (auto& rule : rules) {
        if (!rule.autoStart) {
            statuses_->set(rule.id, TunnelState::stopped);
            continue;
        }
        // Waiting for a start means waiting for its thread to be launched, not for the tunnel to
        // connect, so an unreachable jump host does not hold up the rules after it.
        auto start = start_tunnel(config, std::move(rule));
        co_await std::move(start);
    }
}

std::expected<std::string, DbError> SshTunnelManager::encrypt_password(std::string_view password) const {
    return env_.passwords->encrypt(password);
}

Task<std::expected<void, DbError>> SshTunnelManager::test_connection(SshTunnelConfig config) const {
    // The lambda refers to this coroutine's own `config`, which lives until the awaited call is
    // done; the manager must outlive the call as well.
    co_return co_await util::run_blocking(
        [this, &config]() noexcept { return ssh_tunnel::test_connection(env_, config); });
}

}  // namespace kestrova::db::ssh_tunnel
