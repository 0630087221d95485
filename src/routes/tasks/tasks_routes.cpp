/*
 * Lists a project's tasks, finds those of one file, and starts a command in a new terminal. The
 * handlers turn the {id} of the path into a folder, and discover and spawn compare canonical paths
 * against it before they go further. Discover then picks a detector from the file name, while
 * spawn creates the terminal, waits for the shell and types the command, in that order.
 */
#include "routes/tasks/tasks_routes.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "files/resolve.hpp"
#include "http/json_body.hpp"
#include "record/engine.hpp"
#include "tasks/detectors.hpp"
#include "util/blocking_pool.hpp"
#include "util/unicode_text.hpp"

// The answers of the task routes.
namespace kestrova::routes::tasks::answers {

struct TaskList {
    std::vector<kestrova::tasks::TaskGroup> groups;
};
struct DiscoverAnswer {
    std::vector<kestrova::tasks::DiscoveredTask> tasks;
};
struct SpawnAnswer {
    std::string terminalId;
};

}  // namespace kestrova::routes::tasks::answers

namespace kestrova::record {

template <>
struct Schema<routes::tasks::answers::TaskList> {
    static constexpr std::string_view type_name = "TaskList";
    static constexpr auto fields = record::fields(field("groups", &routes::tasks::answers::TaskList::groups));
};
template <>
struct Schema<routes::tasks::answers::DiscoverAnswer> {
    static constexpr std::string_view type_name = "DiscoverAnswer";
    static constexpr auto fields = record::fields(field("tasks", &routes::tasks::answers::DiscoverAnswer::tasks));
};
template <>
struct Schema<routes::tasks::answers::SpawnAnswer> {
    static constexpr std::string_view type_name = "SpawnAnswer";
    static constexpr auto fields = record::fields(
        field("terminalId", &routes::tasks::answers::SpawnAnswer::terminalId));
};

}  // namespace kestrova::record

namespace kestrova::routes::tasks {

namespace tk = kestrova::tasks;
namespace fs = std::filesystem;
using namespace answers;

namespace {

Task<std::expected<std::string, http::Response>> project_of(const TasksContext& ctx, const http::Request& req) {
    std::string id(req.param("id").value_or(""));
    co_return co_await ctx.project_dir(std::move(id));
}

// The canonical form of a path, when it has one.
std::optional<fs::path> canonical_of(const fs::path& p) {
    // The error_code overload reports a missing or unreadable path instead of throwing; the
    // callers run in noexcept jobs, where an exception would end the process.
    std::error_code ec;
    auto real = fs::canonical(p, ec);
    if (ec) return std::nullopt;
    return real;
}

// The detector of a file by its lower-cased name; empty list for other names.
enum class Detector { none, just, make, package, deno, python, cargo };

Detector detector_for(std::string_view file_name) {
    // Whole names are compared after lower-casing, so "GNUmakefile" gives make, while
    // "Makefile.am" gives none. The last two tests look at the ending, so "run.PY" gives python.
    const std::string lower = text::to_lower(file_name);
    if (lower == "justfile") return Detector::just;
    if (lower == "makefile" || lower == "gnumakefile") return Detector::make;
    if (lower == "package.json") return Detector::package;
    if (lower == "deno.json" || lower == "deno.jsonc") return Detector::deno;
    if (lower.ends_with(".py")) return Detector::python;
    if (lower.ends_with(".rs")) return Detector::cargo;
    return Detector::none;
}

// Runs the detectors that may block. discover_tasks handles just by itself, so the default case
// serves none: an unknown file name yields an empty list, not an error.
std::vector<tk::DiscoveredTask> run_blocking_detector(Detector d, const std::string& project, const std::string& file,
                                                      const std::string& name) {
    switch (d) {
    case Detector::make: return tk::parse_make_targets(project, file, name);
    case Detector::package: return tk::read_package_scripts(project, file);
    case Detector::deno: return tk::read_deno_tasks(project, file);
    case Detector::python: return tk::find_python_entry_scripts(project, file);
    case Detector::cargo: return tk::find_cargo_binaries(project, file);
    default: return {};
    }
}

// The path checks of the discover route, in their order.
std::optional<http::Response> check_discover_target(const std::string& project, const fs::path& target) {
    std::error_code ec;
    // exists also returns false when the lookup itself fails, so an unreadable location is
    // answered as 404 as well.
    if (!fs::exists(target, ec)) return http::error(404, "File not found");
    auto root = canonical_of(project);
    if (!root) return http::error(400, "Project root path is invalid");
    // Both sides are resolved before the comparison because canonical follows symbolic links: with
    // a project /p, a link /p/a to /etc/b is compared as /etc/b, not as /p/a.
    auto real = canonical_of(target);
    if (!real) return http::error(400, "File path is invalid");
    if (!files::is_within(*real, *root)) return http::error(400, "Path outside project directory");
    return std::nullopt;
}

// The folder checks of the spawn route, in their order.
std::optional<http::Response> check_spawn_cwd(const std::string& project, const std::string& cwd) {
    std::error_code ec;
    // False for a missing path, for a plain file and for a failed lookup, so all three get this
    // answer. cwd is used as given, not joined to the project folder.
    if (!fs::is_directory(cwd, ec)) return http::error(400, "cwd does not exist or is not a directory");
    auto root = canonical_of(project);
    if (!root) return http::error(400, "Project root path is invalid");
    auto real = canonical_of(cwd);
    if (!real) return http::error(400, "cwd path is invalid");
    if (!files::is_within(*real, *root)) return http::error(400, "cwd outside project directory");
    return std::nullopt;
}

Task<void> sleep_for(std::chrono::milliseconds wait) {
    asio::steady_timer timer(co_await asio::this_coro::executor, wait);
    // Suspends the coroutine without blocking its thread. as_tuple hands back the error code as a
    // value, dropped here, so a cancelled wait ends early instead of throwing.
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

Task<http::Response> list_tasks(const TasksContext& ctx, http::Request& req) {
    auto project = co_await project_of(ctx, req);
    if (!project) co_return std::move(project.error());
    TaskList list;
    list.groups = co_await tk::discover_task_groups(*project, ctx.just);
    co_return http::json_text(200, record::to_json_text(list));
}

Task<http::Response> discover_tasks(const TasksContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<DiscoverRequest>(req);
    if (!body) co_return std::move(body.error());
    auto project = co_await project_of(ctx, req);
    if (!project) co_return std::move(project.error());
    const std::string& file = body->file;
    // A test on the text alone, before the file is looked up: "../x" is refused, and so is a name
    // like "a..b.py".
    if (file.find("..") != std::string::npos) co_return http::error(400, "Path outside project directory");
    fs::path target = tk::join_task_path(*project, file);
    auto refused = co_await util::run_blocking([&]() noexcept { return check_discover_target(*project, target); });
    if (refused) co_return std::move(*refused);
    const std::string name(tk::last_path_segment(file));
    DiscoverAnswer answer;
    const Detector detector = detector_for(name);
    // The just recipes come from a call that is awaited directly with the context's options; every
    // other detector, none included, goes through the pool.
    if (detector == Detector::just) {
        answer.tasks = co_await tk::list_just_recipes(*project, file, name, ctx.just);
    } else {
        answer.tasks = co_await util::run_blocking(
            [&]() noexcept { return run_blocking_detector(detector, *project, file, name); });
    }
    co_return http::json_text(200, record::to_json_text(answer));
}

Task<http::Response> spawn_task(const TasksContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<SpawnRequest>(req);
    if (!body) co_return std::move(body.error());
    auto project = co_await project_of(ctx, req);
    if (!project) co_return std::move(project.error());
    // The folder is checked before the terminal is created, so a refused cwd leaves no terminal
    // behind.
    auto refused = co_await util::run_blocking([&]() noexcept { return check_spawn_cwd(*project, body->cwd); });
    if (refused) co_return std::move(*refused);
    std::string project_id(req.param("id").value_or(""));
    auto terminal = co_await ctx.create_terminal(std::move(project_id), body->cwd);
    if (!terminal) co_return http::error(500, terminal.error().message());
    co_await sleep_for(ctx.shell_start_wait);
    // For "just build" the shell receives "just build; exit" and a carriage return, which acts as
    // the Enter key. In a POSIX shell the semicolon runs exit whatever the command's status, so
    // the shell ends after the task.
    std::string typed = body->command + "; exit\r";
    auto written = co_await ctx.write_terminal(*terminal, std::move(typed));
    if (!written) co_return http::error(500, written.error().message());
    // The answer says that the text was typed, not that the command worked. The id is still intact
    // here because write_terminal took its own copy.
    SpawnAnswer answer{*terminal};
    co_return http::json_text(200, record::to_json_text(answer));
}

}  // namespace kestrova::routes::tasks

KESTROVA_RECORD_READER(kestrova::routes::tasks::DiscoverRequest)
KESTROVA_RECORD_READER(kestrova::routes::tasks::SpawnRequest)
KESTROVA_RECORD_WRITER(kestrova::routes::tasks::answers::TaskList)
KESTROVA_RECORD_WRITER(kestrova::routes::tasks::answers::DiscoverAnswer)
KESTROVA_RECORD_WRITER(kestrova::routes::tasks::answers::SpawnAnswer)
