/*
 * Starts the design tool as a child process, waits until it answers over HTTP on loopback and
 * reports its state. The state is guarded by an async mutex and brought up to date lazily: no
 * watcher runs, so an exit of the child is noticed when a request calls refresh(). A start spawns
 * under the lock, releases it and then polls, taking the lock again for each look at the state, so
 * stops and status requests get through meanwhile. The child's error output is drained by its own
 * thread and added to the message when the tool exits.
 */
#include "design_process/design_process.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "http/loopback_client.hpp"
#include "util/blocking_pool.hpp"
#include "util/text_lines.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"

namespace kestrova::design_process {
namespace {

// How long the tool gets to end on SIGTERM before the rest of its group is killed.
constexpr std::chrono::milliseconds kill_grace{2000};
// Bounds one readiness probe, the connect included, so a server that accepts but never answers
// costs one round of the wait and not all of it.
constexpr std::chrono::milliseconds probe_limit{2000};
// How long an ended tool's error stream may stay open (held by a process the
// tool left behind) before its last lines are taken as they are.
constexpr std::chrono::milliseconds error_stream_wait{1000};

// A child's error stream read to its end on a thread of its own, so that the
// child never stalls on a full pipe; only its tail is kept. The thread also
// stops when the reader goes, should something the child left behind keep
// the stream open.
class ErrorStream {
public:
    explicit ErrorStream(platform::Fd fd)
        : fd_(std::move(fd)), stop_(::eventfd(0, EFD_CLOEXEC)), thread_([this] { run(); }) {}
    // The write wakes the poll in run(), and the join comes before the members go, so the thread
    // never uses a closed descriptor or a destroyed mutex.
    ~ErrorStream() {
        const std::uint64_t one = 1;
        (void)!::write(stop_.get(), &one, sizeof one);
        thread_.join();
    }
    ErrorStream(const ErrorStream&) = delete;
    ErrorStream& operator=(const ErrorStream&) = delete;

    // Blocking: the last lines, once the stream has ended or `limit` has passed.
    std::string last_lines(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        // The predicate covers a stream that ended before this call as well as spurious wakeups.
        // After a timeout the tail is returned as far as it was read.
        ended_changed_.wait_for(lock, limit, [this] { return ended_; });
        return tail_.lines();
    }

private:
    void run() {
        std::array<char, 4096> buffer{};
        std::array<pollfd, 2> watched{pollfd{fd_.get(), POLLIN, 0}, pollfd{stop_.get(), POLLIN, 0}};
        for (;;) {
            if (::poll(watched.data(), watched.size(), -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // Looked at before the stream, so a reader being destroyed stops at once and leaves
            // unread output behind.
            if (watched[1].revents != 0) break;
            // A hangup leads here too: the rest of the output is read first, then a read of 0
            // bytes ends the loop.
            const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;
            // Locked only after the read, so last_lines() is not kept waiting while the child is
            // silent.
            std::lock_guard lock(mutex_);
            tail_.add(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        }
        std::lock_guard lock(mutex_);
        // Every way out of the loop passes here, a failed poll included, so a waiter does not sit
        // out its full limit.
        ended_ = true;
        ended_changed_.notify_all();
    }

    platform::Fd fd_;
    platform::Fd stop_;
    std::mutex mutex_;
    std::condition_variable ended_changed_;
    bool ended_ = false;  // guarded by mutex_
    OutputTail tail_;     // guarded by mutex_
    std::thread thread_;  // last: it starts once the rest is made
};

class ProcessChild final : public DesignChild {
public:
    explicit ProcessChild(platform::Process process)
        : process_(std::move(process)), errors_(std::move(process_.stderr_pipe())) {}

    void kill() override { process_.terminate_group(kill_grace); }

    // Does not wait for the child: a known status is returned at once, otherwise the wait has a
    // limit of zero. An empty optional means the child still runs.
    std::expected<std::optional<platform::ExitStatus>, DesignError> try_wait() override {
        if (auto status = process_.status()) return status;
        return process_.wait_for(std::chrono::milliseconds(0));
    }

    // The work on the pool uses this object, so the caller must keep the child alive until the
    // result is there.
    Task<std::string> error_output() override {
        auto lines = [this]() noexcept { return errors_.last_lines(error_stream_wait); };
        co_return co_await util::run_blocking(lines);
    }

private:
    platform::Process process_;
    ErrorStream errors_;  // after process_: it stops reading before the child is released
};

}  // namespace

// Drops bytes from the front once the limit is passed. With a max_bytes of 10, adding
// "abc\ndef\nghi\n" (12 bytes) erases 2 and keeps "c\ndef\nghi\n".
void OutputTail::add(std::string_view bytes) {
    kept_.append(bytes);
    if (kept_.size() <= max_bytes) return;
    kept_.erase(0, kept_.size() - max_bytes);
    cut_ = true;
}

std::string OutputTail::lines() const {
    std::string_view text = kept_;
    if (cut_) {
        // After a cut the first line may be a fragment, so everything up to the first newline
        // goes: "c\ndef\nghi\n" gives "def" and "ghi". A single long line without a newline gives
        // nothing.
        const auto first_end = text.find('\n');
        text = first_end == std::string_view::npos ? std::string_view() : text.substr(first_end + 1);
    }
    // Holds views into kept_, so add() must not run meanwhile; ErrorStream calls both under its
    // mutex.
    std::deque<std::string_view> last;
    for (std::string_view line : util::text_lines(text)) {
        line = text::trim_white_space(line);
        if (line.empty()) continue;
        last.push_back(line);
        if (last.size() > max_lines) last.pop_front();
    }
    std::string out;
    // Converted line by line because the child may write bytes that are not valid UTF-8.
    for (std::string_view line : last) out += (out.empty() ? "" : "\n") + utf8::to_lossy(line);
    return out;
}

std::string_view state_word(DesignServerState state) {
    switch (state) {
    case DesignServerState::idle: return "idle";
    case DesignServerState::starting: return "starting";
    case DesignServerState::running: return "running";
    case DesignServerState::failed: return "failed";
    }
    return "idle";
}

std::string exit_status_text(const platform::ExitStatus& status) {
    if (auto signal = status.signal()) return "signal: " + std::to_string(*signal);
    const auto code = static_cast<std::uint32_t>(status.code().value_or(0));
    // Codes with the top bit set are shown in hex, as they would otherwise be large
    // meaningless-looking numbers: -1073741819 becomes "exit code: 0xC0000005", while 1 stays
    // "exit code: 1".
    if (code & 0x8000'0000u) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%X", code);
        return std::string("exit code: ") + hex;
    }
    return "exit code: " + std::to_string(code);
}

std::expected<std::unique_ptr<DesignChild>, DesignError> spawn_design_server() {
    platform::ProcessSpec spec;
    spec.program = "npx";
    spec.args = {std::string(design_package), "--no-open"};
    // Standard output is not wanted; standard error is read to its end, so
    // neither can fill a pipe and stall the tool.
    spec.std_in = platform::Stdio::null();
    spec.std_out = platform::Stdio::null();
    spec.std_err = platform::Stdio::pipe();
    auto process = platform::spawn(spec);
    if (!process) return std::unexpected(DesignError{DesignError::Kind::spawn, process.error().message()});
    return std::make_unique<ProcessChild>(std::move(*process));
}

Task<bool> probe_ready(std::uint16_t port) {
    http::LoopbackRequest request;
    request.port = port;
    request.method = "GET";
    request.target = "/";
    http::LoopbackLimits limits;
    limits.total = probe_limit;
    limits.connect = probe_limit;
    auto exchange = co_await http::LoopbackExchange::start(std::move(request), limits);
    // A refused connection is the normal case while the tool is still starting, so it counts as
    // "not yet" and not as an error.
    if (!exchange) co_return false;
    const unsigned status = (*exchange)->head().status;
    // Redirects count as ready; a 404 or a 500 does not.
    co_return status >= 200 && status <= 399;
}

// The port is used for the probe and the address but is not passed to the tool, so it must be the
// one the tool listens on by itself.
DesignOptions default_design_options(std::uint16_t port) {
    DesignOptions options;
    options.spawn = spawn_design_server;
    options.probe = [port] { return probe_ready(port); };
    options.address = "http://127.0.0.1:" + std::to_string(port);
    return options;
}

DesignProcess::DesignProcess(DesignOptions options) : options_(std::move(options)) {}

DesignProcess::~DesignProcess() = default;

// Brings the state in line with the child; the caller must hold mutex_. It may suspend for the
// error output, and the lock stays held over that.
Task<void> DesignProcess::refresh() {
    if (state_.child) {
        auto waited = state_.child->try_wait();
        if (!waited) {
            state_.child.reset();
            state_.iframe_url.reset();
            state_.error = waited.error().message();
            state_.state = DesignServerState::failed;
        } else if (*waited) {
            // Moved into a local first: it keeps the child alive while its error output is
            // awaited, and state_ no longer refers to an ended process.
            std::unique_ptr<DesignChild> child = std::move(state_.child);
            if (state_.state != DesignServerState::idle) {
                std::string error = "Design server process exited with status " + exit_status_text(**waited);
                // npx and npm say why on their standard error (a package that cannot be found, …).
                std::string output = co_await child->error_output();
                if (!output.empty()) error += "\n" + output;
                state_.iframe_url.reset();
                state_.error = std::move(error);
                state_.state = DesignServerState::failed;
            }
        }
        co_return;
    }
    // Starting and running both need a child, so without one they fall back to idle.
    if (state_.state == DesignServerState::starting || state_.state == DesignServerState::running) {
        state_.state = DesignServerState::idle;
        state_.iframe_url.reset();
        state_.error.reset();
    }
}

DesignStatus DesignProcess::snapshot() const { return {state_.state, state_.iframe_url, state_.error}; }

// The caller must hold mutex_. The child leaves state_ before the kill, and is released when this
// coroutine ends.
Task<void> DesignProcess::end_child() {
    std::unique_ptr<DesignChild> child = std::move(state_.child);
    if (!child) co_return;
    // Run on the blocking pool because ending the process group can take as long as the grace
    // period.
    auto kill = [&child]() noexcept { child->kill(); };
    co_await util::run_blocking(kill);
}

Task<DesignStatus> DesignProcess::start() {
    util::AsyncMutex::Guard guard = co_await mutex_.lock();
    co_await refresh();
    if (state_.state == DesignServerState::running) co_return snapshot();
    bool started_here = false;
    // In the starting state nothing is spawned: a second request joins the wait for the child that
    // the first one made.
    if (state_.state == DesignServerState::idle || state_.state == DesignServerState::failed) {
        auto child = options_.spawn();
        if (!child) {
            state_.iframe_url.reset();
            state_.error = child.error().message();
            state_.state = DesignServerState::failed;
            co_return snapshot();
        }
        state_.child = std::move(*child);
        state_.iframe_url = options_.address;
        state_.error.reset();
        state_.state = DesignServerState::starting;
        started_here = true;
    }
    // Must be released here, since wait_until_settled() takes the same mutex and would otherwise
    // wait for it forever.
    guard.unlock();
    DesignStatus settled = co_await wait_until_settled(started_here);
    co_return settled;
}

Task<DesignStatus> DesignProcess::wait_until_settled(bool started_here) {
    // Each waiting request has a deadline of its own, counted from when it began to wait.
    const auto deadline = std::chrono::steady_clock::now() + options_.startup_timeout;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        {
            util::AsyncMutex::Guard guard = co_await mutex_.lock();
            co_await refresh();
            if (state_.state != DesignServerState::starting) co_return snapshot();
        }
        // Probed without the lock, so a slow answer does not block a stop or a status request.
        const bool ready = co_await options_.probe();
        if (ready) {
            util::AsyncMutex::Guard guard = co_await mutex_.lock();
            co_await refresh();
            // Checked again because a stop or an exit may have come during the probe; a good
            // answer must not turn an idle or failed state into running.
            if (state_.state == DesignServerState::starting) {
                state_.iframe_url = options_.address;
                state_.error.reset();
                state_.state = DesignServerState::running;
            }
            co_return snapshot();
        }
        // Looked at only after a probe, so even a very short timeout gets one try.
        if (std::chrono::steady_clock::now() >= deadline) {
            util::AsyncMutex::Guard guard = co_await mutex_.lock();
            // Another request may have settled the start while this one probed
            // (a stop and a new start included): that outcome stands.
            co_await refresh();
            if (state_.state != DesignServerState::starting) co_return snapshot();
            // The lock is held through the kill, so no new start can spawn a second tool while the
            // old one is still ending.
            co_await end_child();
            state_.iframe_url.reset();
            state_.error = started_here ? "Timed out waiting for design server readiness"
                                        : "Timed out waiting for existing design server startup";
            state_.state = DesignServerState::failed;
            co_return snapshot();
        }
        timer.expires_after(options_.poll_interval);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

Task<DesignStatus> DesignProcess::status() {
    util::AsyncMutex::Guard guard = co_await mutex_.lock();
    co_await refresh();
    co_return snapshot();
}

// Also clears an earlier failure: after a stop the state is idle, whether or not a child was
// running.
Task<DesignStatus> DesignProcess::stop() {
    util::AsyncMutex::Guard guard = co_await mutex_.lock();
    co_await end_child();
    state_.iframe_url.reset();
    state_.error.reset();
    state_.state = DesignServerState::idle;
    co_return snapshot();
}

void DesignProcess::shutdown() {
    // Every thread of the server has ended: nothing else touches the state.
    if (state_.child) state_.child->kill();
    // Released only after the kill has returned.
    state_.child.reset();
    state_.state = DesignServerState::idle;
}

}  // namespace kestrova::design_process
