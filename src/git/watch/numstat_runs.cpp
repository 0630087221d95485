#include "git/watch/numstat_runs.hpp"

#include <system_error>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "git/runner.hpp"
#include "git/text.hpp"
#include "platform/temp_folder.hpp"

namespace kestrova::git_watcher {

namespace fs = std::filesystem;
using git::status::FileStatus;

namespace {

using GitOutput = std::expected<std::string, git::GitError>;

// A generous share of the kernel's limit on one command line.
constexpr std::size_t max_entry_arg_bytes = 256 * 1024;
// From this many entries on, the work-tree diff runs as two.
constexpr std::size_t min_split_entries = 64;

// Keeps git from writing a shared index or fsmonitor data beside the temporary
// index and from running the repository's hooks when it writes that index.
const git::Args temp_index_settings{"-c", "core.splitIndex=false", "-c", "core.fsmonitor=false",
                                    "-c", "core.hooksPath=/dev/null"};

bool reads_back_exactly(const std::string& text) { return text.find("\uFFFD") == std::string::npos; }

git::Args with_temp_index_settings(std::initializer_list<std::string> args) {
    git::Args line = temp_index_settings;
    line.insert(line.end(), args);
    return line;
}

// The work-tree diff of `entries` through a temporary index at `index` that
// holds just them (without stat data, so git compares every one's content).
// An empty output for no entries.
Task<GitOutput> diff_through_index(fs::path dir, fs::path index, std::vector<IndexEntry> entries) {
    if (entries.empty()) co_return std::string();
    git::RunOptions options;
    options.env["GIT_INDEX_FILE"] = index.string();
    git::Args add = with_temp_index_settings({"update-index", "--add"});
    for (const IndexEntry& entry : entries) {
        add.emplace_back("--cacheinfo");
        add.push_back(entry.mode + "," + entry.object + "," + entry.path);
    }
    auto added = co_await git::run_git(dir, add, options);
    if (!added) co_return std::unexpected(std::move(added.error()));
    const git::Args diff = with_temp_index_settings({"diff", "--numstat"});
    auto output = co_await git::run_git(dir, diff, options);
    co_return output;
}

// The work-tree diff of just `entries`; nothing when a step failed, or when
// `dir` lies below the top of its work tree: the status then names files
// relative to `dir`, an index relative to the top. Many entries are split in
// two diffs that run side by side; a work-tree diff pairs no renames without
// entries added with intent, so the halves count as the whole would.
Task<std::optional<GitOutput>> work_tree_numstat_of(fs::path dir, std::vector<IndexEntry> entries) {
    using namespace asio::experimental::awaitable_operators;
    // A mkdir and, at the end, a few unlinks: not worth the blocking pool.
    const platform::TempFolder folder("kestrova-numstat-");
    if (folder.path().empty()) co_return std::nullopt;
    std::vector<IndexEntry> second;
    if (entries.size() >= min_split_entries) {
        const auto half = entries.begin() + static_cast<std::ptrdiff_t>(entries.size() / 2);
        second.assign(std::make_move_iterator(half), std::make_move_iterator(entries.end()));
        entries.erase(half, entries.end());
    }
    const git::Args prefix_args{"rev-parse", "--show-prefix"};
    auto [prefix, first_output, second_output] =
        co_await (git::run_git(dir, prefix_args) && diff_through_index(dir, folder.path() / "first", std::move(entries)) &&
                  diff_through_index(dir, folder.path() / "second", std::move(second)));
    if (!prefix || !git::trim(*prefix).empty() || !first_output || !second_output) co_return std::nullopt;
    co_return *first_output + *second_output;
}

Task<GitOutput> work_tree_numstat(fs::path dir, bool needed, std::optional<std::vector<IndexEntry>> entries) {
    if (!needed) co_return std::string();
    if (entries) {
        auto limited = co_await work_tree_numstat_of(dir, std::move(*entries));
        if (limited) co_return std::move(*limited);
    }
    const git::Args args{"diff", "--numstat"};
    auto output = co_await git::run_git(dir, args);
    co_return output;
}

Task<GitOutput> index_numstat(fs::path dir, bool needed) {
    if (!needed) co_return std::string();
    const git::Args args{"diff", "--cached", "--numstat"};
    auto output = co_await git::run_git(dir, args);
    co_return output;
}

// Work-tree counts replace index counts of the same path.
git::NumstatMap merged_numstat(const GitOutput& index, const GitOutput& work_tree) {
    git::NumstatMap counts;
    if (index) counts = git::parse_numstat(*index);
    if (work_tree)
        for (auto& [path, pair] : git::parse_numstat(*work_tree)) counts[path] = pair;
    return counts;
}

}  // namespace

NumstatPlan plan_numstats(const git::status::PorcelainStatus& status) {
    NumstatPlan plan;
    std::vector<IndexEntry> entries;
    bool representable = true;
    std::size_t arg_bytes = 0;
    for (const auto& entry : status.entries) {
        if (std::holds_alternative<git::status::UnmergedEntry>(entry)) {
            plan.work_tree = plan.index = true;
            representable = false;
            continue;
        }
        const auto* ordinary = std::get_if<git::status::OrdinaryEntry>(&entry);
        if (!ordinary) continue;
        plan.index = plan.index || ordinary->x != FileStatus::unchanged;
        if (ordinary->y == FileStatus::unchanged) continue;
        plan.work_tree = true;
        // An index entry added with intent shows as added in the work tree only.
        if (ordinary->y == FileStatus::added || ordinary->index_mode.empty() || ordinary->index_object.empty() ||
            !reads_back_exactly(ordinary->path))
            representable = false;
        arg_bytes += ordinary->index_mode.size() + ordinary->index_object.size() + ordinary->path.size() + 32;
        entries.push_back({ordinary->index_mode, ordinary->index_object, ordinary->path});
    }
    if (plan.work_tree && representable && arg_bytes <= max_entry_arg_bytes) plan.changed_entries = std::move(entries);
    return plan;
}

Task<NumstatCounts> run_numstats(fs::path dir, NumstatPlan plan) {
    using namespace asio::experimental::awaitable_operators;
    NumstatCounts result;
    result.started = std::chrono::system_clock::now();
    auto [work_tree, index] = co_await (work_tree_numstat(dir, plan.work_tree, std::move(plan.changed_entries)) &&
                                        index_numstat(dir, plan.index));
    result.counts = merged_numstat(index, work_tree);
    result.complete = work_tree.has_value() && index.has_value();
    co_return result;
}

}  // namespace kestrova::git_watcher
