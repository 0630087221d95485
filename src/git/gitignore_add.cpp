/*
 * Adds a pattern to a project's .gitignore unless a line already holds it, and asks git whether a
 * path is tracked. An addition first checks where the file resolves, then takes that file's lock,
 * reads the old text, searches it and appends. Reading and appending open the file separately, so
 * the lock has to span both.
 */
#include "git/gitignore_add.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "git/files.hpp"
#include "git/paths.hpp"
#include "git/runner.hpp"
#include "git/text.hpp"
#include "platform/fd.hpp"
#include "platform/paths.hpp"
#include "util/os_error.hpp"
#include "util/utf8.hpp"

namespace kestrova::git {

namespace fs = std::filesystem;

namespace {

// One lock per ignore file, so two additions never read the same old content.
std::mutex& lock_for(const fs::path& file) {
    // This mutex guards only the map and is released on return; the caller locks the file's own
    // mutex. Entries are never erased, so the returned reference stays valid.
    static std::mutex map_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    const std::lock_guard guard(map_mutex);
    auto& slot = locks[file.string()];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

bool holds_pattern(std::string_view content, std::string_view pattern) {
    for (std::string_view line : split_lines(content)) {
        if (trim(line) == pattern) return true;
    }
    return false;
}

std::expected<void, GitError> append_bytes(const fs::path& file, std::string_view bytes) {
    const auto failure = [] {
        return std::unexpected(GitError::of(GitError::Kind::gitignore_write, util::os_error_text(errno)));
    };
    const platform::Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (!fd) return failure();
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure();
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

std::expected<bool, GitError> add_ignore_pattern(const fs::path& project_dir, std::string_view pattern) {
    using Kind = GitError::Kind;
    const fs::path file = project_dir / ".gitignore";
    // A link that leads out of the project must not make the server write there.
    if (auto refusal = resolve_path_in_project(project_dir, ".gitignore"); refusal && refusal->status == 403) {
        return std::unexpected(GitError::other(std::string(refusal->message)));
    }
    // Held until the function returns, so a second caller with the same pattern sees the first
    // one's line and adds nothing.
    const std::lock_guard guard(lock_for(file));
    std::string content;
    if (platform::path_exists(file)) {
        auto read = read_file(file);
        if (!read)
            return std::unexpected(GitError::of(Kind::gitignore_read, util::os_error_text(read.error().value())));
        if (!utf8::is_valid(*read))
            return std::unexpected(GitError::of(Kind::gitignore_read, "stream did not contain valid UTF-8"));
        content = std::move(*read);
    }
    if (holds_pattern(content, pattern)) return true;
    std::string addition;
    // Old text "build" without a final newline and pattern "dist" append "\ndist\n"; without the
    // leading newline the file would read "builddist". After "build\n" only "dist\n" is added.
    if (!content.empty() && content.back() != '\n') addition += '\n';
    addition.append(pattern);
    addition += '\n';
    auto appended = append_bytes(file, addition);
    if (!appended) return std::unexpected(std::move(appended.error()));
    return false;
}

bool is_tracked(const fs::path& project_dir, std::string_view path) {
    std::error_code error;
    if (fs::is_directory(project_dir / path, error)) {
        // ls-files succeeds even when nothing matches, so for a folder the output has to be looked
        // at, not just the outcome.
        const Args args{"ls-files", "--", std::string(path) + "/"};
        auto out = run_git_sync(project_dir, args);
        return out && !trim(*out).empty();
    }
    // --error-unmatch makes git fail for a path it does not know, so here success alone is the
    // answer.
    const Args args{"ls-files", "--error-unmatch", "--", std::string(path)};
    return run_git_sync(project_dir, args).has_value();
}

}  // namespace kestrova::git
