/*
 * Clones a git repository into a new folder under a given parent. make_target checks the request
 * and forms the path, then git is looked up, and only after that does create_target make the
 * folder, so a refused request or a missing git leaves nothing behind. git runs under a time
 * limit; success answers the canonical path. After any other end of the run the folder is removed
 * and clone_failure turns the outcome into a status and a text.
 */
#include "projects/clone.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <boost/asio/this_coro.hpp>

#include "platform/find_program.hpp"
#include "platform/run_captured.hpp"
#include "projects/canonical_path.hpp"
#include "util/blocking_pool.hpp"
#include "util/os_error.hpp"
#include "util/utf8.hpp"

namespace kestrova::projects {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t error_output_cap = 1024 * 1024;

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::string join_path_text(std::string_view folder, std::string_view name) {
    std::string out(folder);
    // Keeps the parent "/" from giving "//name".
    if (!out.ends_with('/')) out += '/';
    out += name;
    return out;
}

ProjectError already_exists(const std::string& target) {
    return ProjectError{400, "Directory '" + target + "' already exists"};
}

std::string duration_text(std::chrono::milliseconds limit) {
    auto ms = limit.count();
    // Takes the largest unit that divides evenly: 120000 gives "2 minutes", 90000 gives "90
    // seconds" and 1500 gives "1500 ms".
    if (ms % 60000 == 0) return std::to_string(ms / 60000) + " minutes";
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " seconds";
    return std::to_string(ms) + " ms";
}

// Checks the request and makes the target folder; answers its path. The folder
// is made exclusively: one someone else makes meanwhile is refused, and only a
// folder made here is ever removed after a failure.
std::expected<std::string, ProjectError> make_target(const CloneRequestParts& request) {
    std::error_code ec;
    if (has_nul(request.parent) || !fs::is_directory(fs::path(request.parent), ec))
        return std::unexpected(ProjectError{400, "Path does not exist or is not a directory"});
    const auto& name = request.name;
    // The name must be a single path component, so that the target lies directly in the parent. An
    // empty name passes here, but the joined path is then the parent itself, which the stat below
    // finds.
    if (has_nul(name) || has_nul(request.url) || name.find('/') != std::string::npos || name == "." || name == "..")
        return std::unexpected(ProjectError{400, "Invalid directory name"});
    std::string target = join_path_text(request.parent, name);
    struct stat existing {};
    // Only an early answer: stat misses a link that leads nowhere and a folder made later, and
    // mkdir then reports EEXIST for both.
    if (::stat(target.c_str(), &existing) == 0) return std::unexpected(already_exists(target));
    return target;
}

std::expected<void, ProjectError> create_target(const std::string& target) {
    if (::mkdir(target.c_str(), 0777) == 0) return {};
    int error = errno;
    if (error == EEXIST) return std::unexpected(already_exists(target));
    return std::unexpected(ProjectError{400, "Cannot create '" + target + "': " + util::os_error_text(error)});
}

// The answer for a git run that did not succeed.
ProjectError clone_failure(const std::expected<platform::CapturedRun, platform::ProcessError>& run,
                           std::chrono::milliseconds limit) {
    if (!run) {
        if (run.error().kind == platform::ProcessError::Kind::cancelled)
            return ProjectError{503, "git clone cancelled"};
        return ProjectError{500, "Failed to spawn git: " + run.error().message()};
    }
    // Comes before the look at the error text, since a git that was stopped may have written some
    // already.
    if (run->timed_out)
        return ProjectError{504, "git clone did not finish within " + duration_text(limit) + " and was stopped"};
    if (run->stderr_text.empty()) return ProjectError{400, "git clone failed"};
    return ProjectError{400, utf8::to_lossy(run->stderr_text)};
}

Task<void> remove_folder(std::string folder) {
    // The folder's name is a parameter taken by value, so it lives in this coroutine's frame while
    // the awaited work uses it.
    co_await util::run_blocking([&folder]() noexcept {
        std::error_code ignored;
        fs::remove_all(fs::path(folder), ignored);
    });
}

}  // namespace

Task<std::expected<std::string, ProjectError>> clone_repository(CloneRequestParts request, std::string path_env,
                                                                CloneOptions options) {
    auto target = make_target(request);
    if (!target) co_return std::unexpected(target.error());
    auto git = platform::find_program("git", path_env);
    if (!git) co_return std::unexpected(ProjectError{500, "git is not available on this system"});
    if (auto made = create_target(*target); !made) co_return std::unexpected(made.error());

    platform::ProcessSpec spec;
    spec.program = git->string();
    // The "--" ends git's options, so a URL that begins with "-" is not read as one. git accepts
    // the target although it exists, because it is empty.
    spec.args = {"clone", "--", request.url, *target};
    // With prompts off, git fails when it needs a password, where it would otherwise wait at a
    // terminal; LC_ALL=C keeps its messages untranslated.
    spec.env_set = {
        {"LC_ALL", "C"}, {"GIT_TERMINAL_PROMPT", "0"}, {"GIT_EDITOR", "true"}, {"GIT_MERGE_AUTOEDIT", "no"}};
    // run_captured ends git's whole group at the limit and on cancellation, and reaps it before answering.
    auto running = platform::run_captured(std::move(spec), options.time_limit, error_output_cap);
    auto run = co_await std::move(running);
    if (run && !run->timed_out && run->status.success()) co_return canonical_path_string(*target);

    // The folder goes also after a cancellation, which would otherwise make the next co_await throw.
    const bool throws_if_cancelled = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    auto removal = remove_folder(*target);
    co_await std::move(removal);
    co_await asio::this_coro::throw_if_cancelled(throws_if_cancelled);
    co_return std::unexpected(clone_failure(run, options.time_limit));
}

}  // namespace kestrova::projects
