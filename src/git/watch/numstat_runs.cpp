#include "git/watch/numstat_runs.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <system_error>
#include <variant>

#include <openssl/evp.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "git/runner.hpp"
#include "git/text.hpp"
#include "platform/temp_folder.hpp"

namespace kestrova::git_watcher {

namespace fs = std::filesystem;
using git::status::FileStatus;

namespace {

using GitOutput = std::expected<std::string, git::GitError>;

// From this many entries on, the work-tree diff runs as two.
constexpr std::size_t min_split_entries = 64;

// Keeps git from writing a shared index beside the temporary index and from
// running the repository's hooks, should it write that index (the runner turns
// the file-system monitor off for every run).
const git::Args temp_index_settings{"-c", "core.splitIndex=false", "-c", "core.hooksPath=/dev/null"};

bool reads_back_exactly(const std::string& text) { return text.find("\uFFFD") == std::string::npos; }

git::Args with_temp_index_settings(std::initializer_list<std::string> args) {
    git::Args line = temp_index_settings;
    line.insert(line.end(), args);
    return line;
}

void append_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The 20 bytes of a SHA-1 object name; nothing for any other form (a SHA-256
// repository's, whose index this writer does not make).
std::optional<std::string> sha1_bytes(std::string_view hex) {
    if (hex.size() != 40) return std::nullopt;
    std::string bytes(20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned value = 0;
        const char* first = hex.data() + 2 * i;
        auto [end, ec] = std::from_chars(first, first + 2, value, 16);
        if (ec != std::errc() || end != first + 2) return std::nullopt;
        bytes[i] = static_cast<char>(value);
    }
    return bytes;
}

// The bytes of a version 2 index holding `entries` without stat data, so that
// git compares each one's content: what `git update-index --add --cacheinfo`
// writes for them, without starting git for it. Nothing when an entry cannot
// be written so.
std::optional<std::string> temp_index_bytes(std::vector<IndexEntry> entries) {
    // The format keeps entries in the byte order of their paths.
    std::sort(entries.begin(), entries.end(), [](const IndexEntry& a, const IndexEntry& b) { return a.path < b.path; });
    std::string out = "DIRC";
    append_u32(out, 2);
    append_u32(out, static_cast<std::uint32_t>(entries.size()));
    for (const IndexEntry& entry : entries) {
        const auto object = sha1_bytes(entry.object);
        std::uint32_t mode = 0;
        const char* mode_end = entry.mode.data() + entry.mode.size();
        auto [end, ec] = std::from_chars(entry.mode.data(), mode_end, mode, 8);
        if (!object || ec != std::errc() || end != mode_end || entry.path.empty() ||
            entry.path.find('\0') != std::string::npos)
            return std::nullopt;
        const std::size_t start = out.size();
        out.append(24, '\0');  // ctime, mtime, device, inode
        append_u32(out, mode);
        out.append(12, '\0');  // owner, group, size
        out += *object;
        const auto name_length = static_cast<std::uint16_t>(std::min<std::size_t>(entry.path.size(), 0xFFF));
        out.push_back(static_cast<char>(name_length >> 8));
        out.push_back(static_cast<char>(name_length & 0xFF));
        out += entry.path;
        // At least one NUL ends the path; the entry fills a multiple of eight bytes.
        out.append(8 - (out.size() - start) % 8, '\0');
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    if (EVP_Digest(out.data(), out.size(), digest, &digest_size, EVP_sha1(), nullptr) != 1) return std::nullopt;
    out.append(reinterpret_cast<const char*>(digest), digest_size);
    return out;
}

bool write_temp_index(const fs::path& file, std::vector<IndexEntry> entries) {
    const auto bytes = temp_index_bytes(std::move(entries));
    if (!bytes) return false;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    out.close();
    return !out.fail();
}

// The work-tree diff of `entries` through a temporary index at `index` that
// holds just them. An empty output for no entries.
Task<GitOutput> diff_through_index(fs::path dir, fs::path index, std::vector<IndexEntry> entries) {
    if (entries.empty()) co_return std::string();
    // A small file: not worth the blocking pool.
    if (!write_temp_index(index, std::move(entries)))
        co_return std::unexpected(git::GitError::other("the temporary index could not be written"));
    git::RunOptions options;
    options.env["GIT_INDEX_FILE"] = index.string();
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
    auto [prefix, first_output, second_output] = co_await (
        git::run_git(dir, prefix_args) && diff_through_index(dir, folder.path() / "first", std::move(entries)) &&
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
        entries.push_back({ordinary->index_mode, ordinary->index_object, ordinary->path});
    }
    if (plan.work_tree && representable) plan.changed_entries = std::move(entries);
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
