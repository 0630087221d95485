/*
 * Builds a project's task list in two stages. A blocking pass takes the folders from
 * detect_workspace_roots, probes each for known file names and hands a found file to the detector
 * for its kind. Justfiles leave that pass without tasks, because their recipes come from running a
 * program; discover_task_groups then fills them in one after another through list_just_recipes.
 */
#include "tasks/discovery.hpp"

#include <cstdlib>
#include <unordered_set>

#include "platform/find_program.hpp"
#include "platform/run_captured.hpp"
#include "tasks/detectors.hpp"
#include "tasks/workspace_roots.hpp"
#include "util/blocking_pool.hpp"
#include "util/text_lines.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"

namespace kestrova::tasks {

namespace fs = std::filesystem;

namespace {

struct Probe {
    const char* name;
    const char* kind;
};
// When two names lead to one file, the earlier entry is the one listed. The kinds must match the
// strings tested in task_group and discover_task_groups, or the group stays without tasks.
constexpr Probe probes[] = {{"justfile", "justfile"},   {"Justfile", "justfile"},     {"package.json", "package.json"},
                            {"deno.json", "deno.json"}, {"deno.jsonc", "deno.jsonc"}, {"Makefile", "makefile"},
                            {"GNUmakefile", "makefile"}};

constexpr std::size_t just_output_cap = 1 << 20;

// The recipes in `just --list` output: the heading line skipped, then a name
// and whether parameters follow it, before any "#" comment.
std::vector<DiscoveredTask> parse_just_list(std::string_view output, std::string_view file_arg) {
    // A line "build target # Compile" gives the name "build", args true and, for a file named
    // justfile, the command "just -f justfile build".
    std::vector<DiscoveredTask> out;
    auto lines = util::text_lines(output);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = text::trim_white_space(lines[i]);
        std::string_view head = text::trim_white_space(line.substr(0, line.find('#')));
        if (head.empty()) continue;
        std::size_t end = 0;
        while (end < head.size() && text::white_space_length(head, end) == 0) end += utf8::decode(head, end).length;
        std::string name(head.substr(0, end));
        bool args = !text::trim_white_space(head.substr(end)).empty();
        out.push_back({name, "just -f " + shell_word(slashed(file_arg)) + " " + shell_word(name), 0, args});
    }
    return out;
}

}  // namespace

std::vector<TaskFile> find_task_files(const fs::path& project, const std::vector<fs::path>& workspace_folders) {
    std::vector<TaskFile> found;
    std::unordered_set<std::string> seen;
    for (const auto& folder : workspace_folders) {
        for (const auto& probe : probes) {
            fs::path rel = folder / probe.name;
            fs::path full = project / rel;
            std::error_code ec;
            if (!fs::exists(full, ec)) continue;
            fs::path real = fs::canonical(full, ec);
            // Where the file system ignores case, "justfile" and "Justfile" both exist for one
            // file; the lowered canonical path gives them one key. If canonical fails, the
            // relative path is the key instead.
            std::string key = text::to_lower(slashed(text::path_text(ec ? normalize_relative_path(rel) : real)));
            if (!seen.insert(std::move(key)).second) continue;
            found.push_back({normalize_relative_path(rel), probe.kind});
        }
    }
    return found;
}

TaskGroup task_group(std::string_view project, const TaskFile& file) {
    TaskGroup group;
    group.file = slashed(text::path_text(file.rel));
    group.fileKind = file.kind;
    fs::path parent = file.rel.parent_path();
    // Joining an empty parent would leave a separator at the end of cwd, so a top-level file uses
    // the project path itself.
    group.cwd = text::path_text(parent.empty() ? fs::path(project) : fs::path(project) / parent);
    const std::string file_arg(last_path_segment(group.file));
    if (file.kind == "makefile")
        group.tasks = parse_make_targets(project, group.file, file_arg);
    else if (file.kind == "package.json")
        group.tasks = read_package_scripts(project, group.file);
    else if (file.kind == "deno.json" || file.kind == "deno.jsonc")
        group.tasks = read_deno_tasks(project, group.file);
    return group;
}

std::vector<TaskGroup> scan_task_groups(std::string_view project) {
    const fs::path root(project);
    std::vector<TaskGroup> groups;
    for (const auto& file : find_task_files(root, detect_workspace_roots(root)))
        groups.push_back(task_group(project, file));
    return groups;
}

// The strings are taken by value because file_arg is still needed after the suspension, when the
// caller's own may be gone.
Task<std::vector<DiscoveredTask>> list_just_recipes(std::string project, std::string file, std::string file_arg,
                                                    JustOptions options) {
    const char* path_env = std::getenv("PATH");
    auto program = platform::find_program("just", path_env ? path_env : "");
    if (!program) co_return std::vector<DiscoveredTask>{};
    platform::ProcessSpec spec;
    spec.program = program->string();
    spec.args = {"--list", "--unsorted", "--justfile", text::path_text(join_task_path(project, file))};
    auto run = co_await platform::run_captured(std::move(spec), options.limit, just_output_cap);
    if (!run || run->timed_out || !run->status.success()) co_return std::vector<DiscoveredTask>{};
    co_return parse_just_list(utf8::to_lossy(run->stdout_text), file_arg);
}

Task<std::vector<TaskGroup>> discover_task_groups(std::string project, JustOptions options) {
    // The lambda may borrow project, which lives in this coroutine's frame until the awaited call
    // is done. As it is noexcept, an exception escaping the scan would end the process.
    auto groups = co_await util::run_blocking([&]() noexcept { return scan_task_groups(project); });
    for (auto& group : groups) {
        if (group.fileKind != "justfile") continue;
        std::string file_arg(last_path_segment(group.file));
        // Justfiles are awaited one by one, so waits add up: three that hang under the default 10
        // second limit take about 30 seconds.
        group.tasks = co_await list_just_recipes(project, group.file, std::move(file_arg), options);
    }
    co_return groups;
}

}  // namespace kestrova::tasks
