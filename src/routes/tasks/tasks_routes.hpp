#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "http/request.hpp"
#include "http/response.hpp"
#include "record/schema.hpp"
#include "tasks/discovery.hpp"
#include "terminal/terminal_error.hpp"
#include "util/awaitable.hpp"

// The project task routes: the project-wide list, the tasks of one file and
// starting a task in a new terminal. Failures are the error object.
namespace kestrova::routes::tasks {

struct TasksContext {
    // The project's folder as stored in the settings, or the finished 404 "Project not found".
    std::function<Task<std::expected<std::string, http::Response>>(std::string id)> project_dir;
    // A new shell terminal of the project working in `cwd`: its id.
    std::function<Task<std::expected<std::string, terminal::TerminalError>>(std::string project_id, std::string cwd)>
        create_terminal;
    // Types the bytes into the terminal.
    std::function<Task<std::expected<void, terminal::TerminalError>>(std::string terminal_id, std::string bytes)>
        write_terminal;
    // How long the shell gets to start before the command is typed.
    std::chrono::milliseconds shell_start_wait = std::chrono::milliseconds(500);
    kestrova::tasks::JustOptions just;
};

struct DiscoverRequest {
    std::string file;
};

struct SpawnRequest {
    std::string command;
    std::string cwd;
};

Task<http::Response> list_tasks(const TasksContext& ctx, http::Request& req);
Task<http::Response> discover_tasks(const TasksContext& ctx, http::Request& req);
Task<http::Response> spawn_task(const TasksContext& ctx, http::Request& req);

}  // namespace kestrova::routes::tasks

namespace kestrova::record {

template <>
struct Schema<routes::tasks::DiscoverRequest> {
    static constexpr std::string_view type_name = "DiscoverRequest";
    static constexpr auto fields = record::fields(field("file", &routes::tasks::DiscoverRequest::file, required));
};
template <>
struct Schema<routes::tasks::SpawnRequest> {
    using R = routes::tasks::SpawnRequest;
    static constexpr std::string_view type_name = "SpawnRequest";
    static constexpr auto fields = record::fields(field("command", &R::command, required),
                                                  field("cwd", &R::cwd, required));
};

}  // namespace kestrova::record
