/*
 * Waits for the user to log in to an agent and then opens a session, all under one deadline. The
 * loop reads the connection's inbox: an Authenticate command leads to the agent's authenticate
 * request and then session/new, while a cancel, a closed command channel, a lost transport or an
 * exited agent ends the flow with its own error kind. The outcome goes two ways, to the command's
 * reply and to the caller, who gets the raw session answer.
 */
#include <chrono>

#include "acp_manager/establish.hpp"
#include "util/with_timeout.hpp"

namespace kestrova::acp_manager {

namespace {

using Clock = std::chrono::steady_clock;

// Requires an answer whose sessionId is a string: the optional is dereferenced unchecked.
// run_auth_flow tests this before calling.
AuthenticatedSession authenticated(const Json& answer, const std::optional<Json>& agent_info) {
    return AuthenticatedSession{answer_member(answer, "sessionId")->get<std::string>(),
                                resume_new,
                                agent_info,
                                answer_member(answer, "modes"),
                                answer_member(answer, "configOptions"),
                                std::nullopt,
                                answer_member(answer, "models")};
}

}  // namespace

Task<std::expected<Json, ConnectionError>> run_auth_flow(SessionSetup& setup, Clock::duration limit) {
    using Kind = ConnectionError::Kind;
    const ManagerOptions& options = setup.options;
    // Fixed once, so failed attempts do not extend it: with a limit of 300 seconds, a login
    // refused after 120 leaves 180 for the next try.
    const auto deadline = Clock::now() + limit;
    auto time_up = [&]() -> std::expected<Json, ConnectionError> {
        diagnostic(options, "[acp] auth flow timed out after " + seconds_text(limit) + "s", spdlog::level::warn);
        return std::unexpected(ConnectionError{Kind::login_timed_out, seconds_text(limit)});
    };

    for (;;) {
        auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) co_return time_up();
        auto input = co_await util::with_timeout(setup.inbox.next(), left);
        if (!input) co_return time_up();
        if (std::holds_alternative<ActorInput::CommandsClosed>(input->value))
            co_return std::unexpected(ConnectionError{Kind::closed_during_login});
        if (auto* failed = std::get_if<ActorInput::TransportFailed>(&input->value))
            co_return std::unexpected(ConnectionError{Kind::transport, failed->error});
        if (auto* gone = std::get_if<ActorInput::AgentExited>(&input->value))
            co_return std::unexpected(ConnectionError{Kind::agent_exited, gone->report});
        auto* arrived = std::get_if<ActorInput::Command>(&input->value);
        // What is left here, such as the end of a prompt or flush, has no meaning before a session
        // exists.
        if (!arrived) continue;
        if (std::holds_alternative<AcpCommand::Cancel>(arrived->command.value))
            co_return std::unexpected(ConnectionError{Kind::login_cancelled});
        auto* login = std::get_if<AcpCommand::Authenticate>(&arrived->command.value);
        if (!login) continue;  // anything else waits for no session: dropped

        diagnostic(options, "[acp] received authenticate command method_id=" + login->method_id);
        Json params = Json::object();
        params["methodId"] = login->method_id;
        // The whole flow shares one deadline; a late answer is abandoned with the command's reply.
        auto answer = co_await request_within(setup.rpc, "authenticate", std::move(params), deadline - Clock::now());
        // Must come before the general error branch, which would treat a passed limit as a refused
        // login and go on waiting.
        if (!answer && is_no_answer(answer.error())) co_return time_up();
        if (!answer) {
            ConnectionError refused{Kind::login_failed, answer.error().display()};
            diagnostic(options, "[acp] " + refused.message(), spdlog::level::warn);
            login->reply.send(std::unexpected(std::move(refused)));
            // A refusal is not final: the user may try again or pick another method while time
            // remains.
            continue;
        }
        diagnostic(options, "[acp] authenticate succeeded, retrying new_session");
        Json request = Json::object();
        request["cwd"] = setup.cwd;
        request["mcpServers"] = Json::array();
        auto session = co_await request_within(setup.rpc, "session/new", std::move(request), deadline - Clock::now());
        if (!session && is_no_answer(session.error())) co_return time_up();
        // An answer without a string id becomes an error here, so it takes the same path as a
        // refused session/new. A missing or null id turns into a null value, which is not a
        // string.
        if (session && !answer_member(*session, "sessionId").value_or(Json()).is_string())
            session = std::unexpected(
                jsonrpc::Error{jsonrpc::Error::invalid_params().code, "the answer has no session id", std::nullopt});
        if (!session) {
            ConnectionError failed{Kind::after_login_failed, session.error().display()};
            diagnostic(options, "[acp] " + failed.message(), spdlog::level::warn);
            // Copied, not moved, because the same error is also returned on the next line. Unlike
            // a refused login, this failure ends the flow.
            login->reply.send(std::unexpected(failed));
            co_return std::unexpected(std::move(failed));
        }
        // The reply is built before the answer is moved out to the caller; the other order would
        // read a moved-from value.
        login->reply.send(authenticated(*session, setup.handshake.agent_info));
        co_return std::move(*session);
    }
}

}  // namespace kestrova::acp_manager
