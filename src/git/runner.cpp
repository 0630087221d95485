/*
 * Runs git as a child process and turns its exit code and output into text or a GitError. The
 * coroutine path retries while another git holds index.lock, with one deadline over the attempts
 * and the waits between them; the blocking path tries once and has no deadline. Both pass their
 * arguments through command_line, start from the same base environment, and add variables that
 * switch off the repository's filter drivers for runs that read the work tree. The lock path needs
 * the git folder, which is looked up at most once per run.
 */
#include "git/runner.hpp"

#include <cstdlib>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "git/child.hpp"
#include "git/index_lock.hpp"
#include "git/repository_commands.hpp"
#include "git/text.hpp"
#include "platform/paths.hpp"
#include "util/blocking_pool.hpp"
#include "util/logger.hpp"
#include "util/utf8.hpp"

namespace kestrova::git {

namespace fs = std::filesystem;

namespace {

// Counts the retries after the first try, so a run starts git up to six times. The waits double
// from the base delay: with 100 ms they are 100, 200, 400, 800 and 1600 ms, 3.1 s in all.
constexpr int max_retries = 5;

// For log lines only: nothing is quoted, so an argument with a space looks like two.
std::string joined(const Args& args) {
    std::string text;
    for (const auto& arg : args) {
        if (!text.empty()) text.push_back(' ');
        text += arg;
    }
    return text;
}

std::string flag(bool value) { return value ? "true" : "false"; }

// Git exits 128 with "index.lock" in its message while another git holds the
// index; those failures are waited out.
bool is_lock_contention(const GitError& error) {
    // Git uses 128 for its other fatal errors too, so the code alone is not enough to retry on.
    return error.kind == GitError::Kind::command_failed && error.code == 128 &&
           error.message.find("index.lock") != std::string::npos;
}

GitError child_error(const ChildFailure& failure) {
    switch (failure.kind) {
    case ChildFailure::Kind::not_found: return GitError::of(GitError::Kind::git_not_found);
    case ChildFailure::Kind::timed_out: return GitError::of(GitError::Kind::timeout);
    case ChildFailure::Kind::other: break;
    }
    return GitError::other("Failed to run git: " + failure.message);
}

// Output that is not valid UTF-8 is converted with replacements instead of failing. Standard
// output keeps its final newline, which is why callers such as current_branch trim it; the error
// text is trimmed here.
std::expected<std::string, GitError> outcome(const std::expected<ChildResult, ChildFailure>& result) {
    if (!result) return std::unexpected(child_error(result.error()));
    if (result->code != 0)
        return std::unexpected(GitError::command_failed(result->code, std::string(trim(utf8::to_lossy(result->err)))));
    return utf8::to_lossy(result->out);
}

// What every git child gets: English messages, no prompts, no editor, and
// request paths read as literal names.
ChildEnv child_base_env() {
    // The classifier in remote_errors.cpp matches English phrases, so LC_ALL=C must stay. With
    // prompts off, a missing password fails at once instead of waiting for input nobody can give.
    // "true" as the editor exits with success and leaves a prepared message as it is. Literal
    // pathspecs make a file named "*.txt" match only itself.
    return {{"LC_ALL", "C"},
            {"GIT_TERMINAL_PROMPT", "0"},
            {"GIT_EDITOR", "true"},
            {"GIT_MERGE_AUTOEDIT", "no"},
            {"GIT_LITERAL_PATHSPECS", "1"}};
}

ChildEnv async_env(const RunOptions& options) {
    ChildEnv env = child_base_env();
    // Keeps a status from taking the index lock just to store refreshed file times.
    env.emplace_back("GIT_OPTIONAL_LOCKS", "0");
    for (const auto& [name, value] : options.env) env.emplace_back(name, value);
    return env;
}

ChildEnv blocking_env() {
    ChildEnv env = child_base_env();
    // Background readers (submodule summaries) must not take the optional
    // index lock and so make the user's own git fail.
    env.emplace_back("GIT_OPTIONAL_LOCKS", "0");
    return env;
}

// The repository's own filter drivers turned off, for a run that reads the work
// tree. The listing is a run like the one it serves: same options, same environment.
Task<ChildEnv> filters_off(const fs::path& dir, const Args& args, const ChildEnv& env,
                           std::optional<std::chrono::steady_clock::time_point> deadline) {
    // The checks go from cheap to costly: the subcommand, then the config files, read on the
    // blocking pool, and only then an extra git run.
    if (!reads_work_tree(args)) co_return ChildEnv{};
    const bool may = co_await util::run_blocking([&]() noexcept { return may_name_filter_drivers(dir); });
    if (!may) co_return ChildEnv{};
    const Args command = command_line(filter_listing_args());
    auto listing = co_await run_child(dir, command, env, deadline);
    // The exit code is not looked at: git config exits with 1 when no key matches, and the empty
    // output then yields no variables.
    if (!listing) co_return ChildEnv{};
    co_return filter_drivers_off(listing->out);
}

// Makes the same decisions as filters_off, on the calling thread and without a deadline.
ChildEnv filters_off_blocking(const fs::path& dir, const Args& args, const ChildEnv& env) {
    if (!reads_work_tree(args) || !may_name_filter_drivers(dir)) return {};
    auto listing = run_child_blocking(dir, command_line(filter_listing_args()), env);
    return listing ? filter_drivers_off(listing->out) : ChildEnv{};
}

void append(ChildEnv& env, ChildEnv more) { env.insert(env.end(), more.begin(), more.end()); }

std::vector<std::string> git_dir_command() { return {"git", "rev-parse", "--git-dir"}; }

// Git prints ".git" for an ordinary repository and an absolute path elsewhere.
fs::path git_dir_from(const std::expected<ChildResult, ChildFailure>& result, const fs::path& dir) {
    // A relative answer is relative to the folder git ran in, so it is joined to dir; a linked
    // worktree's absolute path is used unchanged. A failed or empty answer falls back to the
    // ordinary layout, so callers get a path in any case.
    if (result && result->code == 0) {
        const fs::path printed(std::string(trim(utf8::to_lossy(result->out))));
        if (!printed.empty()) return printed.is_absolute() ? printed : dir / printed;
    }
    return dir / ".git";
}

// The common layout, told without starting git (which status refreshes would
// otherwise do every time): a ".git" folder with what makes it a repository,
// and no GIT_DIR to point git elsewhere. Git itself then answers ".git".
bool is_own_git_folder(const fs::path& dir) {
    if (std::getenv("GIT_DIR") != nullptr) return false;
    const fs::path folder = dir / ".git";
    std::error_code ec;
    // The error_code overloads turn a missing or unreadable entry into false instead of an
    // exception. In a linked worktree or a submodule ".git" is a file, so this is false and git is
    // asked.
    return fs::is_directory(folder, ec) && fs::is_regular_file(folder / "HEAD", ec) &&
           fs::is_directory(folder / "objects", ec) && fs::is_directory(folder / "refs", ec);
}

Task<void> sleep_for(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    // as_tuple returns the timer's error as a value, so a cancelled wait does not throw from here.
    // A duration of zero or less ends at once.
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

Task<std::expected<std::string, GitError>> run_git(fs::path dir, Args args) {
    return run_git(std::move(dir), std::move(args), RunOptions{});
}

Task<std::expected<std::string, GitError>> run_git(fs::path dir, Args args, RunOptions options) {
    const std::string arg_text = joined(args);
    const std::string dir_text = dir.string();
    const auto log = logging::get("kestrova::git");
    const Args line = command_line(args);
    // Fixed once, before the filter listing, so that the listing and the retries use up the same
    // time and do not each get a fresh limit.
    const auto deadline = options.timeout ? std::optional(std::chrono::steady_clock::now() + *options.timeout)
                                          : std::nullopt;
    ChildEnv env = async_env(options);
    ChildEnv no_filters = co_await filters_off(dir, args, env, deadline);
    append(env, std::move(no_filters));
    // Looked up only when needed: read-only runs that meet no lock never pay for it.
    std::optional<fs::path> lock_path;
    // A named lambda on purpose: its coroutine reads the captures through the closure, which must
    // outlive it. The path is kept after the first call, so later attempts do not ask git again.
    auto index_lock = [&]() -> Task<fs::path> {
        if (!lock_path) {
            auto lookup = co_await run_child(dir, git_dir_command(), child_base_env(), std::nullopt);
            lock_path = git_dir_from(lookup, dir) / "index.lock";
        }
        co_return *lock_path;
    };
    auto remove_stale_lock = [&]() -> Task<void> {
        // A run that only reads leaves the lock file alone, however old it is.
        if (!options.changes_repository) co_return;
        const fs::path lock = co_await index_lock();
        if (!platform::path_exists(lock)) co_return;
        co_await util::run_blocking([&]() noexcept { remove_stale_index_lock(dir, lock, options.stale_lock_age); });
    };

    // Runs before the first try and again after each wait, since a lock can become old enough to
    // remove in the meantime.
    co_await remove_stale_lock();
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0) {
            // The shift gives factors 1, 2, 4, 8 and 16 for attempts 1 to 5.
            const auto wait = options.retry_base_delay * (1 << (attempt - 1));
            const bool lock_exists = platform::path_exists(co_await index_lock());
            log->info("[GIT_RETRY] attempt " + std::to_string(attempt) + "/" + std::to_string(max_retries) +
                      " for `git " + arg_text + "` in " + dir_text + " | sleeping " + std::to_string(wait.count()) +
                      "ms | index.lock exists: " + flag(lock_exists));
            // A wait that reaches the deadline leaves no time for another try. With 300 ms left
            // and a wait of 400 ms, it sleeps the 300 ms and reports a timeout, so the lock still
            // gets no more than the caller's limit.
            if (deadline && std::chrono::steady_clock::now() + wait >= *deadline) {
                co_await sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(
                    *deadline - std::chrono::steady_clock::now()));
                co_return std::unexpected(GitError::of(GitError::Kind::timeout));
            }
            co_await sleep_for(wait);
            co_await remove_stale_lock();
        }
        auto result = outcome(co_await run_child(dir, line, env, deadline));
        if (result) {
            if (attempt > 0)
                log->info("[GIT_RETRY] `git " + arg_text + "` succeeded on attempt " + std::to_string(attempt) +
                          " in " + dir_text);
            co_return result;
        }
        // Other failures, such as a refused login, go back at once, because only a held lock is
        // expected to clear by itself.
        if (!is_lock_contention(result.error())) co_return result;
        // The loop has no condition of its own; this is what ends it when the lock never clears.
        if (attempt == max_retries) {
            const bool lock_exists = platform::path_exists(co_await index_lock());
            log->error("[GIT_RETRY] `git " + arg_text + "` FAILED after " + std::to_string(max_retries) +
                       " retries in " + dir_text + " \u2014 index.lock exists: " + flag(lock_exists) +
                       " | error: " + result.error().display());
            co_return result;
        }
        log->warn("[GIT_RETRY] `git " + arg_text + "` hit index.lock on attempt " + std::to_string(attempt) + " in " +
                  dir_text + ": " + result.error().display());
    }
}

Task<std::expected<std::string, GitError>> run_git_with_env(fs::path dir, Args args,
                                                            std::map<std::string, std::string> env) {
    return run_git(std::move(dir), std::move(args), RunOptions{.env = std::move(env)});
}

Task<std::expected<std::string, GitError>> run_git_with_timeout(fs::path dir, Args args,
                                                                std::chrono::milliseconds timeout) {
    return run_git(std::move(dir), std::move(args), RunOptions{.timeout = timeout});
}

std::expected<std::string, GitError> run_git_blocking(const fs::path& dir, const Args& args) {
    ChildEnv env = blocking_env();
    append(env, filters_off_blocking(dir, args, env));
    auto result = run_child_blocking(dir, command_line(args), env);
    // Handled before outcome, so a child that could not be run is reported as kind other here,
    // with the child's message, and not as git_not_found.
    if (!result) return std::unexpected(GitError::other("Failed to run git: " + result.error().message));
    return outcome(result);
}

// Adds only a log line when the lock was in the way; the caller gets the result unchanged and has
// to decide about trying again.
std::expected<std::string, GitError> run_git_sync(const fs::path& dir, const Args& args) {
    auto result = run_git_blocking(dir, args);
    // The log names git's own text, without the exit code.
    if (!result && result.error().message.find("index.lock") != std::string::npos)
        logging::get("kestrova::git")
            ->warn("[GIT_SYNC] `git " + joined(args) + "` in " + dir.string() +
                   " hit index.lock: " + result.error().message);
    return result;
}

// Blocks while git runs, but the ordinary layout is answered from a few file checks without
// starting it.
fs::path git_dir(const fs::path& dir) {
    if (is_own_git_folder(dir)) return dir / ".git";
    return git_dir_from(run_child_blocking(dir, git_dir_command(), child_base_env()), dir);
}

}  // namespace kestrova::git
