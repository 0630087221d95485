#pragma once

#include <memory>

#include "acp/client.hpp"
#include "jsonrpc/connection.hpp"
#include "util/cancellation_token.hpp"

namespace kestrova::acp_manager {

// Registers the nine methods the agent calls on the server, each answered by
// the connection's client. When `closing` fires, requests still waiting (a
// permission question nobody will answer, a terminal that will not exit) are
// given up with -32603, so that the client and its terminals can go with the
// connection instead of waiting out their time limits.
void register_client_handlers(jsonrpc::Connection& rpc, std::shared_ptr<acp::AcpClient> client,
                              util::CancellationToken closing);

}  // namespace kestrova::acp_manager
