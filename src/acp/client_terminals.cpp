/*
 * Runs commands for the agent as terminals, kept by id in the shared table. create_terminal()
 * spawns the process, enters it in the table and starts a detached capture task; the other
 * requests look the id up under the table lock and report output, wait, kill or release. Waiting
 * for an exit happens on a token outside the lock, while ending a process keeps the lock until the
 * job is done.
 */
#include <string.h>

#include <csignal>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "acp/client.hpp"
#include "acp/protocol.hpp"
#include "platform/process.hpp"
#include "util/blocking_pool.hpp"
#include "util/uuid.hpp"
#include "util/with_timeout.hpp"

namespace kestrova::acp {

using jsonrpc::Error;

namespace {

// Both keys are present, with null for the one that does not apply: exit code 3 gives exitCode 3
// and signal null, signal 9 gives exitCode null and "SIGKILL". A signal without an abbreviation
// appears as its number in text.
Json exit_status_json(const platform::ExitStatus& status) {
    Json out = Json::object();
    out["exitCode"] = status.code() ? Json(*status.code()) : Json(nullptr);
    if (auto sig = status.signal()) {
        const char* abbrev = ::sigabbrev_np(*sig);
        out["signal"] = abbrev ? "SIG" + std::string(abbrev) : std::to_string(*sig);
    } else {
        out["signal"] = nullptr;
    }
    return out;
}

// Ends the command's whole group at once and waits until the command has
// ended. Called with the table lock held: the other terminal requests wait.
Task<void> end_terminal(AgentTerminal& terminal) {
    // A process whose status is known is left alone, so repeated kills do nothing more.
    if (!terminal.process || terminal.process->status()) co_return;
    auto end = [process = terminal.process]() noexcept { process->terminate_group(std::chrono::milliseconds(0)); };
    co_await util::run_blocking(std::move(end));
}

}  // namespace

Task<Result> AcpClient::create_terminal(Json params) {
    auto request = protocol::decode_create_terminal(params);
    if (!request) {
        log("[acp-client] create_terminal with bad params: " + request.error(), spdlog::level::warn);
        co_return std::unexpected(Error::invalid_params());
    }
    // Only the command is logged, not its arguments or environment.
    log("[acp-client] create_terminal called: cmd=" + request->command, spdlog::level::debug);
    platform::ProcessSpec spec;
    spec.program = request->command;
    spec.args = request->args;
    spec.env_set = request->env;
    spec.cwd = cwd_;
    spec.std_out = platform::Stdio::pipe();
    spec.std_err = platform::Stdio::pipe();
    auto spawned = platform::spawn(spec);
    if (!spawned) {
        log("[acp-client] create_terminal spawn error: " + spawned.error().message(), spdlog::level::warn);
        co_return std::unexpected(Error::internal_error());
    }
    auto process = std::make_shared<platform::Process>(std::move(*spawned));
    std::string id = util::uuid_v4();
    AgentTerminal terminal;
    terminal.process = process;
    terminal.output_byte_limit = request->output_byte_limit.value_or(default_output_byte_limit);
    // The token is copied out before the terminal is moved into the table, because the capture
    // task needs it too.
    util::CancellationToken wakeup = terminal.exit_wakeup;
    {
        auto guard = co_await terminals_->lock.lock();
        terminals_->terminals.emplace(id, std::move(terminal));
    }
    // Started only after the entry is in the table, so the task can find its terminal by id from
    // the start. The shared table and process stay alive for it even if the client goes away.
    asio::co_spawn(executor_, capture_terminal_output(executor_, id, terminals_, process, wakeup), asio::detached);
    Json answer = Json::object();
    answer["terminalId"] = id;
    co_return answer;
}

Task<Result> AcpClient::terminal_output(Json params) {
    auto request = protocol::decode_terminal_id(params);
    if (!request) co_return std::unexpected(Error::invalid_params());
    auto guard = co_await terminals_->lock.lock();
    auto it = terminals_->terminals.find(request->terminal_id);
    if (it == terminals_->terminals.end()) co_return std::unexpected(Error::invalid_params());
    Json answer = Json::object();
    answer["output"] = it->second.output;
    answer["truncated"] = it->second.truncated;
    // Without a recorded exit the key is left out, which tells the agent that no end is known yet.
    if (it->second.exit_status) answer["exitStatus"] = exit_status_json(*it->second.exit_status);
    co_return answer;
}

Task<Result> AcpClient::wait_for_terminal_exit(Json params) {
    auto request = protocol::decode_terminal_id(params);
    if (!request) co_return std::unexpected(Error::invalid_params());
    util::CancellationToken wakeup;
    {
        // The lock covers only the lookup and the copy of the token. Held during the wait, it
        // would block the other terminal requests for up to the whole timeout.
        auto guard = co_await terminals_->lock.lock();
        auto it = terminals_->terminals.find(request->terminal_id);
        if (it == terminals_->terminals.end()) co_return std::unexpected(Error::invalid_params());
        if (it->second.exit_status) co_return exit_status_json(*it->second.exit_status);
        wakeup = it->second.exit_wakeup;
    }
    bool woken = co_await util::with_timeout(wakeup.cancelled(), options_.terminal_wait_timeout);
    // A timeout leaves the command running and its entry in place, so the agent can ask again.
    if (!woken) co_return std::unexpected(Error::internal_error());
    auto guard = co_await terminals_->lock.lock();
    // Looked up afresh because the terminal may have been released while the lock was free; that
    // is answered as invalid params.
    auto it = terminals_->terminals.find(request->terminal_id);
    if (it == terminals_->terminals.end()) co_return std::unexpected(Error::invalid_params());
    if (!it->second.exit_status) co_return std::unexpected(Error::internal_error());
    co_return exit_status_json(*it->second.exit_status);
}

Task<Result> AcpClient::kill_terminal(Json params) {
    auto request = protocol::decode_terminal_id(params);
    if (!request) co_return std::unexpected(Error::invalid_params());
    auto guard = co_await terminals_->lock.lock();
    auto it = terminals_->terminals.find(request->terminal_id);
    // The entry stays, so output and exit status can still be asked for. An unknown id also gets
    // an empty object as its answer.
    if (it != terminals_->terminals.end()) co_await end_terminal(it->second);
    co_return Json::object();
}

Task<Result> AcpClient::release_terminal(Json params) {
    auto request = protocol::decode_terminal_id(params);
    if (!request) co_return std::unexpected(Error::invalid_params());
    auto guard = co_await terminals_->lock.lock();
    // Taking the entry out first makes the id unknown to later requests, while the node keeps the
    // terminal alive until its process has ended.
    auto node = terminals_->terminals.extract(request->terminal_id);
    if (!node.empty()) co_await end_terminal(node.mapped());
    co_return Json::object();
}

}  // namespace kestrova::acp
