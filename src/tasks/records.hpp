#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record/schema.hpp"

namespace kestrova::tasks {

// One runnable task of a task file.
struct DiscoveredTask {
    std::string name;
    std::string command;     // typed into a terminal as it stands
    std::uint64_t line = 0;  // 1-based line of its definition; 0 when not located
    bool args = false;       // takes arguments of its own
};

// The tasks of one task file of a project.
struct TaskGroup {
    std::string file;      // relative to the project, "/"-separated
    std::string fileKind;  // "justfile", "makefile", "package.json", "deno.json", "deno.jsonc"
    std::string cwd;       // the folder holding the file, where its tasks run
    std::vector<DiscoveredTask> tasks;
};

}  // namespace kestrova::tasks

namespace kestrova::record {

template <>
struct Schema<tasks::DiscoveredTask> {
    using R = tasks::DiscoveredTask;
    static constexpr std::string_view type_name = "DiscoveredTask";
    static constexpr auto fields = record::fields(field("name", &R::name), field("command", &R::command),
                                                  field("line", &R::line), field("args", &R::args, omit_if_false));
};
template <>
struct Schema<tasks::TaskGroup> {
    using R = tasks::TaskGroup;
    static constexpr std::string_view type_name = "TaskGroup";
    static constexpr auto fields = record::fields(field("file", &R::file), field("fileKind", &R::fileKind),
                                                  field("cwd", &R::cwd), field("tasks", &R::tasks));
};

}  // namespace kestrova::record
