#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/io_threads.hpp"
#include "support/temp_dir.hpp"
#include "terminal/terminal_manager.hpp"
#include "util/with_timeout.hpp"

namespace kestrova::test {

using namespace std::chrono_literals;

// Upper bound of every wait: tests go on as soon as the awaited event comes.
inline constexpr auto patience = 30s;

// Runs a coroutine on `io` and waits for its result.
template <typename F>
auto run_on(IoThreads& io, F make) {
    auto future = spawn_future(io.executor(), std::move(make));
    if (future.wait_for(patience * 2) != std::future_status::ready) {
        ADD_FAILURE() << "coroutine did not finish";
        std::abort();
    }
    return future.get();
}

// Writes an executable script into `dir`.
inline std::filesystem::path write_script(const std::filesystem::path& dir, const std::string& name,
                                          const std::string& text) {
    auto path = dir / name;
    write_file(path, text);
    ::chmod(path.c_str(), 0755);
    return path;
}

// Reads one terminal's broadcast and gathers its output text.
class EventReader {
public:
    // `exited`: the terminal's exit code when it had already ended at subscription.
    EventReader(IoThreads& io, terminal::OutputSubscription subscription, std::optional<std::int32_t> exited = {})
        : io_(io),
          rx_(std::move(subscription.receiver)),
          text_(std::move(subscription.scrollback)),
          exited_before_(exited) {}

    // The next event, or nullopt when none came in time or the broadcast closed.
    std::optional<terminal::TerminalEvent> next(std::chrono::milliseconds limit = patience) {
        auto event = run_on(io_, [this, limit]() -> Task<std::optional<terminal::TerminalEvent>> {
            auto got = co_await util::with_timeout(rx_.recv(), limit);
            while (got && !*got && got->error().kind == util::RecvError::Kind::lagged)
                got = co_await util::with_timeout(rx_.recv(), limit);
            if (!got || !*got) co_return std::nullopt;
            co_return std::move(**got);
        });
        if (event)
            if (auto* out = std::get_if<terminal::TerminalEvent::Output>(&event->value)) text_ += out->text;
        return event;
    }

    // Reads until the output holds `needle`; false when the program ended or time ran out first.
    bool wait_for_text(const std::string& needle) {
        while (text_.find(needle) == std::string::npos) {
            auto event = next();
            if (!event || std::holds_alternative<terminal::TerminalEvent::Exit>(event->value))
                return text_.find(needle) != std::string::npos;
        }
        return true;
    }

    // Reads until the next Exit event and answers its code.
    std::optional<std::int32_t> wait_for_exit() {
        if (auto code = std::exchange(exited_before_, std::nullopt)) return code;
        while (auto event = next())
            if (auto* exit = std::get_if<terminal::TerminalEvent::Exit>(&event->value)) return exit->code;
        return std::nullopt;
    }

    const std::string& text() const { return text_; }

private:
    IoThreads& io_;
    util::Broadcast<terminal::TerminalEvent>::Receiver rx_;
    std::string text_;
    std::optional<std::int32_t> exited_before_;
};

// A manager on its own io threads, with short slow-start times.
class ManagerTest : public ::testing::Test {
protected:
    explicit ManagerTest(terminal::ManagerOptions options = quick_options())
        : manager(std::make_shared<terminal::TerminalManager>(options)) {}

    static terminal::ManagerOptions quick_options() {
        terminal::ManagerOptions options;
        options.slow_start = {1s, 2s};
        return options;
    }

    // Starts `program` with `args` in a new terminal of project "p".
    std::string start(const std::string& program, std::vector<std::string> args = {},
                      std::optional<std::string> cwd = std::nullopt) {
        auto id = run_on(io, [&]() -> Task<std::expected<std::string, terminal::TerminalError>> {
            co_return co_await manager->create_terminal("p", cwd.value_or(dir.path().string()), program, args);
        });
        EXPECT_TRUE(id.has_value()) << id.error().message();
        return id.value_or("");
    }

    EventReader reader(const std::string& id) {
        auto subscription = manager->subscribe_output(id);
        EXPECT_TRUE(subscription.has_value());
        // The exit is recorded before it is broadcast: an exit seen now may be missing from the receiver.
        auto status = manager->exit_status(id);
        return EventReader(io, std::move(*subscription), status->exited ? status->code : std::nullopt);
    }

    std::expected<void, terminal::TerminalError> write(const std::string& id, std::string bytes) {
        return run_on(io, [&]() { return manager->write(id, bytes); });
    }

    std::expected<void, terminal::TerminalError> kill(const std::string& id) {
        return run_on(io, [&]() { return manager->kill_terminal(id); });
    }

    TempDir dir;
    IoThreads io{2};
    std::shared_ptr<terminal::TerminalManager> manager;
};

}  // namespace kestrova::test
