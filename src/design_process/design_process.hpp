#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "design_process/design_error.hpp"
#include "platform/process.hpp"
#include "util/async_mutex.hpp"
#include "util/awaitable.hpp"

// The local design tool that the web client shows in a frame: started through
// npx on request, watched only when a route looks at it, ended on stop, on a
// start that never became ready, and at server shutdown.
namespace kestrova::design_process {

enum class DesignServerState { idle, starting, running, failed };

// The lower-case word of a state ("idle", "starting", "running", "failed").
std::string_view state_word(DesignServerState state);

struct DesignStatus {
    DesignServerState state = DesignServerState::idle;
    std::optional<std::string> iframe_url;
    std::optional<std::string> error;
};

// The started design tool.
class DesignChild {
public:
    virtual ~DesignChild() = default;
    // Blocking: ends the whole process tree and waits until the child is gone.
    virtual void kill() = 0;
    // Without blocking: nullopt while the child runs, its status once it has
    // ended; an inspect error when that cannot be told.
    virtual std::expected<std::optional<platform::ExitStatus>, DesignError> try_wait() = 0;
    // Once it has ended: the last lines it wrote to its standard error
    // ("\n" between them), or the empty text.
    virtual Task<std::string> error_output() = 0;
};

using SpawnDesignServer = std::function<std::expected<std::unique_ptr<DesignChild>, DesignError>()>;
using ProbeReady = std::function<Task<bool>()>;

struct DesignOptions {
    SpawnDesignServer spawn;
    ProbeReady probe;
    std::string address;
    std::chrono::milliseconds startup_timeout{30'000};
    std::chrono::milliseconds poll_interval{250};
};

// The npm package, pinned to one version so that a start never runs code that
// was published later.
inline constexpr std::string_view design_package = "open-design-kestrova@1.0.0";
inline constexpr std::uint16_t design_port = 7456;

// Runs "npx <package> --no-open" as an argument vector in its own session,
// standard input and output on the null device. Its standard error is read
// all along on a thread of its own (so it never fills a pipe and stalls the
// tool) and only its last lines are kept, for the reason of a failed start.
std::expected<std::unique_ptr<DesignChild>, DesignError> spawn_design_server();

// The last lines of a stream, its older bytes dropped as new ones come.
class OutputTail {
public:
    static constexpr std::size_t max_bytes = 4096;
    static constexpr std::size_t max_lines = 20;

    void add(std::string_view bytes);
    // The last lines that are not blank, trimmed, joined by "\n"; bytes that
    // are not UTF-8 shown as replacement characters.
    std::string lines() const;

private:
    std::string kept_;
    bool cut_ = false;  // bytes before kept_ were dropped, so its first line is a piece
};

// True when a GET of http://127.0.0.1:<port>/ answers 200 to 399 within 2 seconds.
Task<bool> probe_ready(std::uint16_t port);

// The real tool on `port` (the design port unless a test moves it).
DesignOptions default_design_options(std::uint16_t port = design_port);

// "exit code: 1", "exit code: 0xC0000005" for a code with its highest bit set,
// "signal: 9" for a child ended by a signal.
std::string exit_status_text(const platform::ExitStatus& status);

// One per server. Every route takes the one lock, brings the state up to date
// with the child (refresh) and acts; the lock is never held across a probe or a
// sleep, but it is held while a stop or a time-out ends the child.
class DesignProcess {
public:
    explicit DesignProcess(DesignOptions options);
    ~DesignProcess();
    DesignProcess(const DesignProcess&) = delete;
    DesignProcess& operator=(const DesignProcess&) = delete;

    // Starts the tool, or joins a start under way, and answers once it is
    // ready, has failed, was stopped or the start timed out.
    Task<DesignStatus> start();
    Task<DesignStatus> status();
    // Ends the tool; always answers idle.
    Task<DesignStatus> stop();
    // Blocking, at server shutdown: ends the tool if one runs.
    void shutdown();

private:
    struct State {
        DesignServerState state = DesignServerState::idle;
        std::optional<std::string> iframe_url;
        std::optional<std::string> error;
        std::unique_ptr<DesignChild> child;
    };

    // Brings the state up to date with the child; when it has ended, waits
    // (briefly) for the end of its error stream.
    Task<void> refresh();
    DesignStatus snapshot() const;
    Task<DesignStatus> wait_until_settled(bool started_here);
    // Takes the child out of the state and ends it, holding the lock.
    Task<void> end_child();

    DesignOptions options_;
    util::AsyncMutex mutex_;
    State state_;  // guarded by mutex_
};

}  // namespace kestrova::design_process
