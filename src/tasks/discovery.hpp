#pragma once

// The project-wide task list: the task files of the project folder and of its
// workspace members, one group per file, each with its detector's tasks.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tasks/records.hpp"
#include "util/awaitable.hpp"

namespace kestrova::tasks {

// A task file found by the probe: its path relative to the project (plain
// name components only) and its kind.
struct TaskFile {
    std::filesystem::path rel;
    std::string kind;
};

// Probes justfile, Justfile, package.json, deno.json, deno.jsonc, Makefile and
// GNUmakefile in each workspace folder, in that order; a file reached twice
// (its canonical path compared without regard to case) is listed once.
std::vector<TaskFile> find_task_files(const std::filesystem::path& project,
                                      const std::vector<std::filesystem::path>& workspace_folders);

// The group of one task file; a justfile's tasks are left for list_just_recipes.
TaskGroup task_group(std::string_view project, const TaskFile& file);

// Workspace roots, task files and groups (justfiles without their tasks), blocking.
std::vector<TaskGroup> scan_task_groups(std::string_view project);

// How the `just` program is asked for a justfile's recipes.
struct JustOptions {
    std::chrono::milliseconds limit = std::chrono::seconds(10);
};

// The recipes of a justfile from "just --list --unsorted --justfile <path>":
// "just -f <file_arg> <recipe>" each, line 0. Nothing when `just` is missing,
// fails, or still runs at the limit (its process group is then ended).
Task<std::vector<DiscoveredTask>> list_just_recipes(std::string project, std::string file, std::string file_arg,
                                                    JustOptions options);

// Every group of the project, in discovery order.
Task<std::vector<TaskGroup>> discover_task_groups(std::string project, JustOptions options);

}  // namespace kestrova::tasks
