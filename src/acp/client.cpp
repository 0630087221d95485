/*
 * Connects the agent's JSON-RPC calls to this client: register_handlers() ties method names to
 * coroutines, session updates become events, and permission requests are decided here. A
 * permission question is settled by the policy or parked in pending_permissions_ under a fresh id
 * while an event announces it. resolve_permission() then feeds the one-shot on which the suspended
 * request_permission() waits. The map has no lock, so these calls must stay on the client's
 * single-threaded executor.
 */
#include "acp/client.hpp"

#include <csignal>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "acp/protocol.hpp"
#include "jsonrpc/connection.hpp"
#include "util/blocking_pool.hpp"
#include "util/logger.hpp"
#include "util/uuid.hpp"
#include "util/with_timeout.hpp"

namespace kestrova::acp {

using jsonrpc::Error;

namespace {

// With the default error handler dump() throws on invalid UTF-8; here bad bytes are replaced, so
// logging a tool call cannot fail on them.
std::string render(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

AcpClient::AcpClient(asio::any_io_executor executor, std::filesystem::path cwd, EventSender event_tx,
                     PermissionPolicy policy, ClientOptions options)
    : executor_(std::move(executor)),
      cwd_(std::move(cwd)),
      event_tx_(std::move(event_tx)),
      policy_(policy),
      options_(std::move(options)),
      terminals_(std::make_shared<TerminalTable>()) {}

std::shared_ptr<AcpClient> AcpClient::create(asio::any_io_executor executor, std::filesystem::path cwd,
                                             EventSender event_tx, PermissionPolicy policy, ClientOptions options) {
    return std::shared_ptr<AcpClient>(
        new AcpClient(std::move(executor), std::move(cwd), std::move(event_tx), policy, std::move(options)));
}

// Ending a group can block, so it goes to the pool. Each job's shared pointer keeps its process
// alive after the table is gone.
AcpClient::~AcpClient() {
    // Commands the agent started go with the connection: their groups end.
    for (auto& [id, terminal] : terminals_->terminals)
        if (terminal.process && !terminal.process->status())
            util::BlockingPool::shared().submit(
                [process = terminal.process]() noexcept { process->terminate_group(std::chrono::milliseconds(0)); });
}

// A log callback takes the line alone: the level is dropped, so debug lines reach it too.
void AcpClient::log(const std::string& line, spdlog::level::level_enum level) const {
    if (options_.log) {
        options_.log(line);
        return;
    }
    logging::get("kestrova::acp")->log(level, line);
}

void AcpClient::register_handlers(jsonrpc::Connection& connection) {
    // shared_from_this() throws unless a shared_ptr already owns the client, which create()
    // ensures.
    auto self = shared_from_this();
    using Method = Task<Result> (AcpClient::*)(Json);
    auto bind = [&](const char* name, Method method) {
        connection.on_request(name, [self, method](Json params) { return ((*self).*method)(std::move(params)); });
    };
    bind("session/request_permission", &AcpClient::request_permission);
    bind("fs/read_text_file", &AcpClient::read_text_file);
    bind("fs/write_text_file", &AcpClient::write_text_file);
    bind("terminal/create", &AcpClient::create_terminal);
    bind("terminal/output", &AcpClient::terminal_output);
    bind("terminal/wait_for_exit", &AcpClient::wait_for_terminal_exit);
    bind("terminal/kill", &AcpClient::kill_terminal);
    bind("terminal/release", &AcpClient::release_terminal);
    connection.on_notification("session/update",
                               [self](Json params) { return self->session_notification(std::move(params)); });
}

// A notification has no reply, so an update that cannot be decoded is logged and dropped.
Task<void> AcpClient::session_notification(Json params) {
    auto outcome = protocol::decode_session_update(std::move(params));
    if (!outcome) {
        log("[acp-client] session/update not understood: " + outcome.error(), spdlog::level::warn);
        co_return;
    }
    if (auto* event = std::get_if<AcpEvent>(&*outcome)) {
        event_tx_.send(std::move(*event));
    } else if (std::holds_alternative<protocol::UnhandledUpdate>(*outcome)) {
        log("[acp-client] Unhandled SessionUpdate variant (forward-compat skip)", spdlog::level::debug);
    }
}

Task<Result> AcpClient::request_permission(Json params) {
    auto request = protocol::decode_request_permission(params);
    if (!request) {
        log("[acp-client] request_permission with bad params: " + request.error(), spdlog::level::warn);
        co_return std::unexpected(Error::invalid_params());
    }
    // Rendered up front because the tool call is moved into the event further down.
    const std::string tool = render(request->tool_call);
    log("[acp-client] request_permission called: tool=" + tool, spdlog::level::debug);
    // This policy does not ask anyone: without a suitable option the answer is cancelled.
    if (policy_ == PermissionPolicy::deny_all) {
        if (auto* option = automatic_choice(policy_, request->options)) {
            log("[acp-client] DenyAll: auto-denying tool=" + tool, spdlog::level::debug);
            co_return selected_outcome(option->option_id);
        }
        log("[acp-client] DenyAll: no deny option found, returning Cancelled", spdlog::level::debug);
        co_return cancelled_outcome();
    }
    // Unlike deny_all, a request without a suitable option falls through and becomes a question.
    if (policy_ == PermissionPolicy::auto_approve) {
        if (auto* option = automatic_choice(policy_, request->options)) {
            log("[acp-client] AutoApprove: auto-approving tool=" + tool, spdlog::level::debug);
            co_return selected_outcome(option->option_id);
        }
    }

    std::string request_id = util::uuid_v4();
    Json options = Json::array();
    std::vector<std::string> offered;
    for (const auto& option : request->options) {
        options.push_back(option.json);
        offered.push_back(option.option_id);
    }
    auto [reply, answer] = util::OneShot<std::optional<std::string>>::create();
    // The entry must exist before the event goes out, or a quick answer would find no open
    // question.
    pending_permissions_.emplace(request_id, PendingPermission{std::move(reply), std::move(offered)});
    event_tx_.send(AcpEvent::PermissionRequest{request_id, std::move(request->tool_call), std::move(options)});

    // The result has three layers: with_timeout's, the one-shot's and the answer's own optional.
    // Only when all three are filled is there an option id; a timeout or an answer of nullopt ends
    // as cancelled.
    auto outcome = co_await util::with_timeout(answer.wait(), options_.permission_timeout);
    // After a timeout this makes a late resolve_permission() return false; after an answer the
    // entry is already gone and nothing happens.
    pending_permissions_.erase(request_id);
    if (outcome && *outcome && **outcome) co_return selected_outcome(***outcome);
    co_return cancelled_outcome();
}

bool AcpClient::resolve_permission(const std::string& request_id, std::optional<std::string> option_id) {
    auto it = pending_permissions_.find(request_id);
    if (it == pending_permissions_.end()) return false;
    // The entry leaves the map before the reply is sent, so a question is answered at most once.
    PendingPermission pending = std::move(it->second);
    pending_permissions_.erase(it);
    // Only an option that was offered may be selected; anything else cancels.
    if (option_id && std::find(pending.offered.begin(), pending.offered.end(), *option_id) == pending.offered.end())
        option_id.reset();
    // With "allow" and "deny" offered, an answer of "other" arrives here as nullopt: the agent
    // gets cancelled, yet the call returns true because the question was open.
    pending.reply.send(std::move(option_id));
    return true;
}

}  // namespace kestrova::acp
