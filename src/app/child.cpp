#include "app/child.hpp"

#include <chrono>

#include "platform/run_captured.hpp"

namespace kestrova::app {

namespace {
// Generous: these helpers finish in well under a second; the limit only keeps a
// wedged one from holding start-up forever.
constexpr auto child_time_limit = std::chrono::seconds(60);
constexpr std::size_t output_cap = 64 * 1024;
}  // namespace

std::expected<ChildExit, AppError> run_child(const std::vector<std::string>& argv) {
    platform::ProcessSpec spec;
    spec.program = argv.at(0);
    spec.args.assign(argv.begin() + 1, argv.end());
    auto run = platform::run_captured_blocking(std::move(spec), child_time_limit, output_cap);
    if (!run) return std::unexpected(AppError{AppError::Kind::child_start, run.error().message()});
    ChildExit exit;
    exit.out = std::move(run->stdout_text);
    exit.err = std::move(run->stderr_text);
    if (auto code = run->status.code()) {
        exit.code = *code;
    } else {
        exit.signalled = true;
        exit.code = 128 + run->status.signal().value_or(0);
    }
    return exit;
}

}  // namespace kestrova::app
