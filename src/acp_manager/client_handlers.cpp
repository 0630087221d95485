/*
 * Connects the agent's incoming calls to the client's methods. Each request runs in a race with
 * the closing token, so a call that waits on a user or a terminal cannot hold up the end of the
 * connection. Session updates are notifications, which have no answer, and go to the client
 * without that race.
 */
#include "acp_manager/client_handlers.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace kestrova::acp_manager {

namespace {

using Json = acp::Json;
using Method = Task<acp::Result> (acp::AcpClient::*)(Json);

// Takes its arguments by value so that the coroutine holds its own share of the client while it is
// suspended.
Task<acp::Result> answer_request(std::shared_ptr<acp::AcpClient> client, Method method, Json params,
                                 util::CancellationToken closing) {
    using namespace asio::experimental::awaitable_operators;
    // The operator waits for whichever side finishes first and cancels the other. Index 0 means
    // the client's method finished first, with a result or an error.
    auto outcome = co_await (((*client).*method)(std::move(params)) || closing.cancelled());
    if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
    co_return std::unexpected(jsonrpc::Error::internal_error());
}

}  // namespace

void register_client_handlers(jsonrpc::Connection& rpc, std::shared_ptr<acp::AcpClient> client,
                              util::CancellationToken closing) {
    auto bind = [&](const char* name, Method method) {
        // Captures copies, since the handler is called after this function has returned.
        rpc.on_request(name, [client, method, closing](Json params) {
            return answer_request(client, method, std::move(params), closing);
        });
    };
    bind("session/request_permission", &acp::AcpClient::request_permission);
    bind("fs/read_text_file", &acp::AcpClient::read_text_file);
    bind("fs/write_text_file", &acp::AcpClient::write_text_file);
    bind("terminal/create", &acp::AcpClient::create_terminal);
    bind("terminal/output", &acp::AcpClient::terminal_output);
    bind("terminal/wait_for_exit", &acp::AcpClient::wait_for_terminal_exit);
    bind("terminal/kill", &acp::AcpClient::kill_terminal);
    bind("terminal/release", &acp::AcpClient::release_terminal);
    rpc.on_notification("session/update",
                        [client](Json params) { return client->session_notification(std::move(params)); });
}

}  // namespace kestrova::acp_manager
