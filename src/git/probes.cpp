/*
 * Answers which operation a repository is in the middle of, and gives names and counters to show
 * for it. The yes-or-no probes only test whether git's marker files exist, while the others read
 * small state files and trim them. Git itself is started only to name a commit, when the files
 * give no branch name or HEAD is detached. Failures collapse into an empty result or a zero, so
 * callers need no error path.
 */
#include "git/probes.hpp"

#include "git/files.hpp"
#include "git/runner.hpp"
#include "git/text.hpp"
#include "platform/paths.hpp"

namespace kestrova::git {

namespace fs = std::filesystem;

namespace {

// The file holds a number and a line end, such as "3\n", hence the trim before parsing.
std::uint32_t read_counter(const fs::path& path) {
    auto text = read_file(path);
    return text ? parse_u32(trim(*text)) : 0;
}

std::optional<std::string> non_empty(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

// The name between "Merge branch '" and the next quote on the message's first line.
std::optional<std::string> branch_in_merge_message(std::string_view message) {
    // "Merge branch 'topic/x' into main" gives "topic/x". Without the prefix or a closing quote
    // there is no name, and merge_source_name goes on to MERGE_HEAD.
    constexpr std::string_view prefix = "Merge branch '";
    const std::string_view first_line = message.substr(0, message.find('\n'));
    const std::size_t at = first_line.find(prefix);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = first_line.substr(at + prefix.size());
    const std::size_t quote = rest.find('\'');
    if (quote == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(0, quote));
}

// A failed run and blank output both come back as nothing, so callers can chain fallbacks on one
// test.
std::optional<std::string> trimmed_output(const fs::path& repo_dir, const Args& args) {
    auto output = run_git_blocking(repo_dir, args);
    if (!output) return std::nullopt;
    return non_empty(trim(*output));
}

}  // namespace

bool is_merging(const fs::path& git_dir) { return platform::path_exists(git_dir / "MERGE_HEAD"); }

// Git keeps its state in one folder or the other, depending on the rebase backend.
bool is_rebasing(const fs::path& git_dir) {
    return platform::path_exists(git_dir / "rebase-merge") || platform::path_exists(git_dir / "rebase-apply");
}

bool is_cherry_picking(const fs::path& git_dir) { return platform::path_exists(git_dir / "CHERRY_PICK_HEAD"); }

bool is_reverting(const fs::path& git_dir) { return platform::path_exists(git_dir / "REVERT_HEAD"); }

std::optional<status::RebaseProgress> rebase_progress(const fs::path& git_dir) {
    fs::path folder = git_dir / "rebase-merge";
    if (!platform::path_exists(folder)) folder = git_dir / "rebase-apply";
    if (!platform::path_exists(folder)) return std::nullopt;
    return status::RebaseProgress{read_counter(folder / "msgnum"), read_counter(folder / "end")};
}

std::optional<std::string> rebase_head_name(const fs::path& git_dir) {
    auto text = read_file(git_dir / "rebase-merge" / "head-name");
    if (!text) return std::nullopt;
    std::string_view name = trim(*text);
    // 11 is the length of "refs/heads/". A name without that prefix is passed on unchanged.
    if (name.starts_with("refs/heads/")) name.remove_prefix(11);
    return non_empty(name);
}

// The message is tried first because it needs no process and holds the name as it was typed for
// the merge.
std::optional<std::string> merge_source_name(const fs::path& git_dir, const fs::path& repo_dir) {
    if (auto message = read_file(git_dir / "MERGE_MSG"))
        if (auto branch = branch_in_merge_message(*message)) return branch;
    auto merge_head = read_file(git_dir / "MERGE_HEAD");
    if (!merge_head) return std::nullopt;
    const std::string_view commit = trim(*merge_head);
    // The file's text becomes an argument; it must not read as an option.
    if (commit.empty() || commit.starts_with('-')) return std::nullopt;
    auto name = trimmed_output(repo_dir, {"name-rev", "--name-only", std::string(commit)});
    // name-rev prints "undefined" for a commit that no ref reaches. An empty result does not
    // compare equal and passes through as nothing.
    if (name == "undefined") return std::nullopt;
    return name;
}

std::optional<std::string> detached_head_label(const fs::path& repo_dir) {
    // describe fails when no tag points exactly at HEAD, which leads on to the hash. Seven digits
    // is a minimum: git lengthens the hash when it would be ambiguous.
    if (auto tag = trimmed_output(repo_dir, {"describe", "--tags", "--exact-match", "HEAD"})) return tag;
    return trimmed_output(repo_dir, {"rev-parse", "--short=7", "HEAD"});
}

}  // namespace kestrova::git
