#include "projects/clone.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/find_program.hpp"
#include "platform/process.hpp"
#include "projects/canonical_path.hpp"
#include "util/os_error.hpp"
#include "util/unicode_text.hpp"

namespace kestrova::projects {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kErrorOutputCap = 1024 * 1024;

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::string join_path_text(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.ends_with('/')) out += '/';
    out += name;
    return out;
}

ProjectError already_exists(const std::string& target) {
    return ProjectError{400, "Directory '" + target + "' already exists"};
}

// git's standard error as written, read to its end (kept up to a cap) while it runs.
std::string read_all(int fd) {
    std::string out;
    char chunk[8192];
    while (true) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (out.size() < kErrorOutputCap) out.append(chunk, std::min<std::size_t>(static_cast<std::size_t>(n), kErrorOutputCap - out.size()));
    }
    return out;
}

}  // namespace

std::expected<std::string, ProjectError> clone_repository(const CloneRequestParts& request, std::string_view path_env) {
    std::error_code ec;
    if (has_nul(request.parent) || !fs::is_directory(fs::path(request.parent), ec)) {
        return std::unexpected(ProjectError{400, "Path does not exist or is not a directory"});
    }
    const auto& name = request.name;
    if (has_nul(name) || has_nul(request.url) || name.find('/') != std::string::npos || name == "." || name == "..") {
        return std::unexpected(ProjectError{400, "Invalid directory name"});
    }
    std::string target = join_path_text(request.parent, name);
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) return std::unexpected(already_exists(target));

    auto git = platform::find_program("git", path_env);
    if (!git) return std::unexpected(ProjectError{500, "git is not available on this system"});

    // Made here and exclusively: a folder someone else makes meanwhile is
    // refused, and only this folder is ever removed after a failure.
    if (::mkdir(target.c_str(), 0777) != 0) {
        int error = errno;
        if (error == EEXIST) return std::unexpected(already_exists(target));
        return std::unexpected(ProjectError{400, "Cannot create '" + target + "': " + util::os_error_text(error)});
    }
    auto remove_target = [&] { fs::remove_all(fs::path(target), ec); };

    platform::ProcessSpec spec;
    spec.program = git->string();
    spec.args = {"clone", "--", request.url, target};
    spec.env_set = {{"LC_ALL", "C"}, {"GIT_TERMINAL_PROMPT", "0"}, {"GIT_EDITOR", "true"}, {"GIT_MERGE_AUTOEDIT", "no"}};
    spec.std_err = platform::Stdio::pipe();
    auto process = platform::spawn(spec);
    if (!process) {
        remove_target();
        return std::unexpected(ProjectError{500, "Failed to spawn git: " + process.error().message()});
    }
    std::string errors = read_all(process->stderr_pipe().get());
    std::optional<platform::ExitStatus> status;
    while (!status) status = process->wait_for(std::chrono::hours(1));
    if (!status->success()) {
        remove_target();
        if (errors.empty()) return std::unexpected(ProjectError{400, "git clone failed"});
        return std::unexpected(ProjectError{400, text::to_lossy_utf8(errors)});
    }
    return canonical_path_string(target);
}

}  // namespace kestrova::projects
