#include "design_process/design_process.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>

#include "http/loopback_client.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::design_process {
namespace {

// How long the tool gets to end on SIGTERM before the rest of its group is killed.
constexpr std::chrono::milliseconds kill_grace{2000};
constexpr std::chrono::milliseconds probe_limit{2000};

class ProcessChild final : public DesignChild {
public:
    explicit ProcessChild(platform::Process process) : process_(std::move(process)) {}

    std::expected<void, std::string> kill() override {
        process_.terminate_group(kill_grace);
        return {};
    }

    std::expected<std::optional<platform::ExitStatus>, std::string> try_wait() override {
        if (auto status = process_.status()) return status;
        return process_.wait_for(std::chrono::milliseconds(0));
    }

private:
    platform::Process process_;
};

}  // namespace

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
    if (code & 0x8000'0000u) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%X", code);
        return std::string("exit code: ") + hex;
    }
    return "exit code: " + std::to_string(code);
}

std::expected<std::unique_ptr<DesignChild>, std::string> spawn_design_server() {
    platform::ProcessSpec spec;
    spec.program = "npx";
    spec.args = {std::string(design_package), "--no-open"};
    // Nothing reads the tool's output, so none of it can fill a pipe and stall it.
    spec.std_in = platform::Stdio::null();
    spec.std_out = platform::Stdio::null();
    spec.std_err = platform::Stdio::null();
    auto process = platform::spawn(spec);
    if (!process) return std::unexpected("Failed to spawn npx open-design-kestrova: " + process.error().message());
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
    if (!exchange) co_return false;
    const unsigned status = (*exchange)->head().status;
    co_return status >= 200 && status <= 399;
}

DesignOptions default_design_options(std::uint16_t port) {
    DesignOptions options;
    options.spawn = spawn_design_server;
    options.probe = [port] { return probe_ready(port); };
    options.address = "http://127.0.0.1:" + std::to_string(port);
    return options;
}

DesignProcess::DesignProcess(DesignOptions options) : options_(std::move(options)) {}

DesignProcess::~DesignProcess() = default;

void DesignProcess::refresh() {
    if (state_.child) {
        auto waited = state_.child->try_wait();
        if (!waited) {
            state_.child.reset();
            state_.iframe_url.reset();
            state_.error = "Failed to inspect design server process: " + waited.error();
            state_.state = DesignServerState::failed;
        } else if (*waited) {
            state_.child.reset();
            if (state_.state != DesignServerState::idle) {
                state_.iframe_url.reset();
                state_.error = "Design server process exited with status " + exit_status_text(**waited);
                state_.state = DesignServerState::failed;
            }
        }
        return;
    }
    if (state_.state == DesignServerState::starting || state_.state == DesignServerState::running) {
        state_.state = DesignServerState::idle;
        state_.iframe_url.reset();
        state_.error.reset();
    }
}

DesignStatus DesignProcess::snapshot() const { return {state_.state, state_.iframe_url, state_.error}; }

Task<void> DesignProcess::end_child() {
    std::unique_ptr<DesignChild> child = std::move(state_.child);
    if (!child) co_return;
    // A failed kill is ignored: the child is released all the same.
    auto kill = [&child]() noexcept { (void)child->kill(); };
    co_await util::run_blocking(kill);
}

Task<DesignStatus> DesignProcess::start() {
    util::AsyncMutex::Guard guard = co_await mutex_.lock();
    refresh();
    if (state_.state == DesignServerState::running) co_return snapshot();
    bool started_here = false;
    if (state_.state == DesignServerState::idle || state_.state == DesignServerState::failed) {
        auto child = options_.spawn();
        if (!child) {
            state_.iframe_url.reset();
            state_.error = std::move(child.error());
            state_.state = DesignServerState::failed;
            co_return snapshot();
        }
        state_.child = std::move(*child);
        state_.iframe_url = options_.address;
        state_.error.reset();
        state_.state = DesignServerState::starting;
        started_here = true;
    }
    guard.unlock();
    DesignStatus settled = co_await wait_until_settled(started_here);
    co_return settled;
}

Task<DesignStatus> DesignProcess::wait_until_settled(bool started_here) {
    const auto deadline = std::chrono::steady_clock::now() + options_.startup_timeout;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        {
            util::AsyncMutex::Guard guard = co_await mutex_.lock();
            refresh();
            if (state_.state != DesignServerState::starting) co_return snapshot();
        }
        const bool ready = co_await options_.probe();
        if (ready) {
            util::AsyncMutex::Guard guard = co_await mutex_.lock();
            refresh();
            if (state_.state == DesignServerState::starting) {
                state_.iframe_url = options_.address;
                state_.error.reset();
                state_.state = DesignServerState::running;
            }
            co_return snapshot();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            util::AsyncMutex::Guard guard = co_await mutex_.lock();
            // Another request may have settled the start while this one probed
            // (a stop and a new start included): that outcome stands.
            refresh();
            if (state_.state != DesignServerState::starting) co_return snapshot();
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
    refresh();
    co_return snapshot();
}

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
    if (state_.child) (void)state_.child->kill();
    state_.child.reset();
    state_.state = DesignServerState::idle;
}

}  // namespace kestrova::design_process
