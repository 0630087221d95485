/*
 * Starts an agent command-line program in a terminal and sees to it that a tab with the same id
 * stands in the settings document. The handler checks the kind, finds the project folder and
 * resolves the command, answers early if the terminal exists, and otherwise records the tab, saves
 * and spawns. The settings are locked twice, for writing and for reading, and unlocked before the
 * save and the spawn.
 */
#include "http/json_body.hpp"
#include "platform/time.hpp"
#include "record/api.hpp"
#include "routes/sessions/answers.hpp"
#include "routes/sessions/requests.hpp"
#include "routes/sessions/sessions.hpp"
#include "session_tabs/cli_session.hpp"
#include "session_tabs/tab_records.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"
#include "terminal/command_path.hpp"
#include "terminal/terminal_manager.hpp"
#include "util/blocking_pool.hpp"
#include "util/logger.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace kestrova::routes::sessions {

namespace {

// A null cwd marks a terminal that was already running and leaves shellInfo empty.
std::string spawn_answer(const std::string& id, const std::string& command, const std::string* cwd) {
    SpawnedCliSession answer{id, id, command, std::nullopt};
    if (cwd) answer.shellInfo = terminals::ShellInfo{command, {}, *cwd};
    return record::to_json_text(answer);
}

}  // namespace

Task<http::Response> spawn_cli_session(const SessionsContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<SpawnAuggieRequest>(req);
    if (!body) co_return std::move(body.error());
    logging::get("kestrova::sessions")
        ->info("[spawn] cli_type=" + body->cliType + " fork=" + (body->fork ? "true" : "false"));
    // The kind is started as a program name: no path, no option, no assignment.
    if (!session_tabs::is_cli_type(body->cliType)) co_return http::error(400, "Invalid cliType");

    auto folder = co_await settings::get_project_path(*ctx.settings, body->projectId);
    if (!folder) co_return http::error(folder.error().status, folder.error().message);

    auto resolve = [cli_type = body->cliType]() noexcept { return terminal::resolve_command_path(cli_type); };
    auto resolved = co_await util::run_blocking(std::move(resolve));
    // This text goes only into the answer; the spawn below gets the kind itself. An unresolved
    // program is shown by its kind, such as claude.
    std::string command = resolved ? utf8::to_lossy(*resolved) : body->cliType;

    std::string id = body->sessionId ? *body->sessionId : util::uuid_v4();
    auto& terminals = *ctx.terminals;
    // A repeated request with the same sessionId ends here with 200: no second program, no change
    // to the settings.
    if (terminals.has_terminal(id)) co_return http::json_text(200, spawn_answer(id, command, nullptr));

    std::string now = platform::now_timestamp();
    auto doc = co_await ctx.settings->write();
    // An existing tab with this id is kept as it is. No copy is made then, and the save below is
    // skipped.
    bool added = !session_tabs::find_tab(doc->sessions, id);
    std::optional<settings::SettingsCopy> copy;
    if (added) {
        session_tabs::append_tab(doc->sessions, {}, {id, body->projectId, body->cliType, {}, "pty", std::move(now)});
        copy.emplace(doc.copy());
    }
    doc.unlock();
    // A failed save leaves the tab in memory for the next save; the terminal starts all the same.
    if (copy) co_await settings::save_settings_async(std::move(*copy));

    // The override is built before the unlock because it reads both commands from the live
    // document.
    auto read = co_await ctx.settings->read();
    auto override_text = session_tabs::cli_command_override(body->cliType, body->fork, read->auggieCommand,
                                                            read->claudeCommand);
    read.unlock();

    auto started = co_await terminals.spawn_cli_terminal(id, *folder, body->cliType, std::move(override_text),
                                                         body->cols, body->rows);
    if (!started) co_return http::error(500, started.error().message());
    co_return http::json_text(200, spawn_answer(id, command, &*folder));
}

}  // namespace kestrova::routes::sessions
