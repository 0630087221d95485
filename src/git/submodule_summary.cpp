/*
 * Summarises each submodule named in .gitmodules by running git status inside it and condensing
 * the output to a branch and a few counts. The runs are spread over short-lived threads that draw
 * entries from a shared counter, with the calling thread taking part. Results keep the order of
 * .gitmodules, and the call blocks until all of them are done.
 */
#include "git/submodule_summary.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "git/files.hpp"
#include "git/paths.hpp"
#include "git/probes.hpp"
#include "git/runner.hpp"
#include "git/text.hpp"
#include "platform/paths.hpp"

namespace kestrova::git {

namespace fs = std::filesystem;

namespace {

// The submodule's own git directory: the folder ".git", or where the file
// ".git" points ("gitdir: <path>", relative to the submodule folder).
std::optional<fs::path> submodule_git_dir(const fs::path& folder) {
    const fs::path dot_git = folder / ".git";
    std::error_code error;
    // symlink_status does not follow links, so a ".git" that is a symbolic link yields no
    // directory. With the error code argument, a missing entry is reported without an exception.
    const auto kind = fs::symlink_status(dot_git, error).type();
    if (kind == fs::file_type::directory) return dot_git;
    if (kind != fs::file_type::regular) return std::nullopt;
    auto text = read_file(dot_git);
    if (!text) return std::nullopt;
    constexpr std::string_view prefix = "gitdir: ";
    // Trimming drops the newline at the end of the file, which would otherwise become part of the
    // path.
    const std::string_view line = trim(*text);
    if (!line.starts_with(prefix)) return std::nullopt;
    const fs::path target(line.substr(prefix.size()));
    // In /p/lib, "gitdir: ../.git/modules/lib" gives /p/lib/../.git/modules/lib.
    return target.is_absolute() ? target : folder / target;
}

// Reads porcelain v2 lines by their prefix. The field counts (9 for "1", 10 for "2", 11 for "u")
// skip truncated entries; since they are also the split limits, spaces in a path do not matter.
void count_status_lines(std::string_view output, status::SubmoduleSummary& summary) {
    for (std::string_view line : split_lines(output)) {
        if (line.starts_with("# branch.head ")) {
            summary.branch = std::string(line.substr(14));
        } else if (line.starts_with("# branch.ab ")) {
            // "+2 -1" gives ahead 2 and behind 1. git leaves this line out when the branch has no
            // upstream, and both stay 0.
            for (std::string_view token : split_whitespace(line.substr(12))) {
                if (token.starts_with('+'))
                    summary.ahead = parse_u32(token.substr(1));
                else if (token.starts_with('-'))
                    summary.behind = parse_u32(token.substr(1));
            }
        } else if ((line.starts_with("1 ") && split_fields(line, ' ', 9).size() >= 9) ||
                   (line.starts_with("2 ") && split_fields(line, ' ', 10).size() >= 10)) {
            const std::string_view xy = split_fields(line, ' ', 3)[1];
            // A dot marks an unchanged side: "M." adds 1 and "MM" adds 2.
            summary.changed_count += (!xy.empty() && xy[0] != '.') + (xy.size() > 1 && xy[1] != '.');
        } else if (line.starts_with("? ")) {
            ++summary.changed_count;
        } else if (line.starts_with("u ") && split_fields(line, ' ', 11).size() >= 11) {
            ++summary.conflict_count;
        }
    }
}

}  // namespace

status::SubmoduleSummary submodule_summary(const fs::path& repo_dir, const GitmoduleEntry& entry) {
    status::SubmoduleSummary summary{entry.name, entry.path};
    const fs::path folder = repo_dir / entry.path;
    if (!platform::path_exists(folder) || !has_dot_git(folder)) return summary;
    summary.initialized = true;
    // A failed run is read as empty output: the counts stay 0 and the branch absent, while
    // initialized and merging still hold.
    auto output = run_git_sync(folder, {"status", "--porcelain=v2", "--branch", "-uall"});
    if (auto git_dir = submodule_git_dir(folder)) summary.merging = is_merging(*git_dir);
    count_status_lines(output ? *output : std::string(), summary);
    return summary;
}

std::vector<status::SubmoduleSummary> submodule_summaries(const fs::path& repo_dir) {
    auto text = read_file(repo_dir / ".gitmodules");
    if (!text) return {};
    const std::vector<GitmoduleEntry> entries = parse_gitmodules(*text);
    // Sized up front so that each worker writes only its own element; the vector never grows while
    // threads use it, and no lock is needed.
    std::vector<status::SubmoduleSummary> summaries(entries.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // fetch_add hands out each index once; a worker stops when it draws one past the end.
        for (std::size_t i; (i = next.fetch_add(1)) < entries.size();)
            summaries[i] = submodule_summary(repo_dir, entries[i]);
    };
    // hardware_concurrency may answer 0, hence the floor of 1. With 3 entries and 8 cores, 3
    // workers run, 2 of them new threads; with no entries, none is started.
    const std::size_t workers = std::min<std::size_t>(entries.size(),
                                                      std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::jthread> pool;
    for (std::size_t i = 1; i < workers; ++i) {
        pool.emplace_back([&] {
            // Linux allows 15 characters in a thread name; a longer one would be refused.
            pthread_setname_np(pthread_self(), "git-submodules");
            work();
        });
    }
    work();  // the caller is one of the workers
    // Destroying a jthread joins it, so every element is complete before the vector is returned.
    pool.clear();
    return summaries;
}

}  // namespace kestrova::git
