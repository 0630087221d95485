#include "git/child.hpp"

#include <cstdint>

#include "platform/find_program.hpp"
#include "platform/run_captured.hpp"
#include "platform/search_path.hpp"

namespace kestrova::git {

namespace fs = std::filesystem;

namespace {

// Runs without a deadline still pass the process layer a limit; this one is
// never reached but stays clear of clock overflow.
constexpr auto no_time_limit = std::chrono::duration_cast<std::chrono::milliseconds>(
    std::chrono::hours(24 * 365 * 100));

// Git's output is taken whole, as its readers expect.
constexpr std::size_t no_output_cap = SIZE_MAX;

// The program is looked up first, so that a missing git is told apart from a
// missing working folder (both fail with ENOENT when started).
std::expected<platform::ProcessSpec, ChildFailure> spec_for(const fs::path& dir, const std::vector<std::string>& argv,
                                                            const ChildEnv& env) {
    auto program = platform::find_program(argv.at(0), platform::process_search_path());
    if (!program) return std::unexpected(ChildFailure{ChildFailure::Kind::not_found, "not found"});
    platform::ProcessSpec spec;
    spec.program = program->string();
    spec.args.assign(argv.begin() + 1, argv.end());
    spec.env_set = env;
    spec.cwd = dir;
    return spec;
}

std::expected<ChildResult, ChildFailure> child_result(
    std::expected<platform::CapturedRun, platform::ProcessError> run) {
    if (!run) return std::unexpected(ChildFailure{ChildFailure::Kind::other, run.error().message()});
    if (run->timed_out) return std::unexpected(ChildFailure{ChildFailure::Kind::timed_out, {}});
    return ChildResult{run->status.code().value_or(-1), std::move(run->stdout_text), std::move(run->stderr_text)};
}

}  // namespace

Task<std::expected<ChildResult, ChildFailure>> run_child(
    const fs::path& dir, const std::vector<std::string>& argv, const ChildEnv& env,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
    auto spec = spec_for(dir, argv, env);
    if (!spec) co_return std::unexpected(spec.error());
    auto timeout = no_time_limit;
    if (deadline)
        timeout = std::max(std::chrono::milliseconds(0),
                           std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()));
    auto run = co_await platform::run_captured(std::move(*spec), timeout, no_output_cap);
    co_return child_result(std::move(run));
}

std::expected<ChildResult, ChildFailure> run_child_blocking(const fs::path& dir, const std::vector<std::string>& argv,
                                                            const ChildEnv& env) {
    auto spec = spec_for(dir, argv, env);
    if (!spec) return std::unexpected(spec.error());
    return child_result(platform::run_captured_blocking(std::move(*spec), no_time_limit, no_output_cap));
}

}  // namespace kestrova::git
