#pragma once

// The task detectors: each reads one kind of task file of a project and
// answers its runnable tasks. They never fail: a file that cannot be read or
// has an unexpected shape gives no tasks. All are blocking. Commands are
// composed for the user's terminal; discovery never runs them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tasks/records.hpp"

namespace kestrova::tasks {

// A task file's path from a request or discovery joined onto the project
// folder: "\" separates like "/", an absolute path replaces the folder.
std::filesystem::path join_task_path(std::string_view project, std::string_view file);

// The text after the last "/" or "\" of `path` (all of it without one).
std::string_view last_path_segment(std::string_view path);

// The text with every "\" turned into "/".
std::string slashed(std::string_view text);

// A name or path for a command line: as it is when it holds only [A-Za-z0-9._:/@+=-],
// else in single quotes (a quote inside written '\'').
std::string shell_word(std::string_view name);

// The 1-based line of the first quoted `name` at or after the first quoted
// `section` in `content` (a plain text search); 0 when either is missing.
std::uint64_t find_key_line(std::string_view content, std::string_view section, std::string_view name);

// The name of a Cargo [[bin]] target whose path equals `file` ("\" and "/"
// alike); nothing when any of the three is absent or the paths differ.
std::optional<std::string> bin_name_for_path(const std::optional<std::string>& file,
                                             const std::optional<std::string>& bin_path,
                                             const std::optional<std::string>& bin_name);

// package.json: one task per member of "scripts", run by the package manager
// whose lock file lies beside the manifest (bun, pnpm, yarn, else npm).
std::vector<DiscoveredTask> read_package_scripts(std::string_view project, std::string_view file);

// deno.json / deno.jsonc (comments allowed when the path ends in ".jsonc"):
// one "deno task" per member of "tasks".
std::vector<DiscoveredTask> read_deno_tasks(std::string_view project, std::string_view file);

// Makefile rule lines: "make -f <file_arg> <target>".
std::vector<DiscoveredTask> parse_make_targets(std::string_view project, std::string_view file,
                                               std::string_view file_arg);

// A Python script with a top-level main block: run with the nearest virtual
// environment's interpreter up to the project folder, else "python".
std::vector<DiscoveredTask> find_python_entry_scripts(std::string_view project, std::string_view file);

// A Rust file with a top-level main function: "cargo run --bin <target>" of
// the nearest Cargo.toml up to the project folder.
std::vector<DiscoveredTask> find_cargo_binaries(std::string_view project, std::string_view file);

}  // namespace kestrova::tasks
