#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <spdlog/common.h>
#include <boost/asio/any_io_executor.hpp>

#include "acp/agent_terminal.hpp"
#include "acp/event.hpp"
#include "acp/permission.hpp"
#include "jsonrpc/message.hpp"
#include "util/awaitable.hpp"
#include "util/oneshot.hpp"

namespace kestrova::jsonrpc {
class Connection;
}

namespace kestrova::acp {

using Result = std::expected<Json, jsonrpc::Error>;

struct ClientOptions {
    std::chrono::steady_clock::duration permission_timeout = std::chrono::seconds(300);
    std::chrono::steady_clock::duration terminal_wait_timeout = std::chrono::seconds(300);
    // Files larger than this are not read for the agent.
    std::uint64_t max_read_bytes = 32 * 1024 * 1024;
    // Where the "[acp-client] ..." lines go; the process logger when unset.
    std::function<void(const std::string& line)> log;
};

// The agent protocol's client side of one connection: answers the agent's file,
// terminal and permission requests and turns its session updates into events.
// It runs entirely on the executor it is created with (the connection's own
// single-threaded context); call it only from there.
class AcpClient : public std::enable_shared_from_this<AcpClient> {
public:
    static std::shared_ptr<AcpClient> create(asio::any_io_executor executor, std::filesystem::path cwd,
                                             EventSender event_tx, PermissionPolicy policy, ClientOptions options = {});
    ~AcpClient();
    AcpClient(const AcpClient&) = delete;
    AcpClient& operator=(const AcpClient&) = delete;

    // Registers the nine client methods on the connection; each handler holds
    // a shared reference to this client.
    void register_handlers(jsonrpc::Connection& connection);

    Task<Result> request_permission(Json params);
    Task<Result> read_text_file(Json params);
    Task<Result> write_text_file(Json params);
    Task<Result> create_terminal(Json params);
    Task<Result> terminal_output(Json params);
    Task<Result> wait_for_terminal_exit(Json params);
    Task<Result> kill_terminal(Json params);
    Task<Result> release_terminal(Json params);
    Task<void> session_notification(Json params);

    // Answers an open permission question: an option id, or nullopt for
    // cancelled. An option the agent did not offer answers cancelled. False
    // when no question with that id is open (answered or timed out already).
    bool resolve_permission(const std::string& request_id, std::optional<std::string> option_id);

    const std::filesystem::path& cwd() const { return cwd_; }
    PermissionPolicy permission_policy() const { return policy_; }
    std::size_t open_permission_questions() const { return pending_permissions_.size(); }

private:
    struct PendingPermission {
        util::OneShot<std::optional<std::string>>::Sender reply;
        std::vector<std::string> offered;
    };

    AcpClient(asio::any_io_executor executor, std::filesystem::path cwd, EventSender event_tx, PermissionPolicy policy,
              ClientOptions options);
    void log(const std::string& line, spdlog::level::level_enum level) const;

    asio::any_io_executor executor_;
    std::filesystem::path cwd_;
    EventSender event_tx_;
    PermissionPolicy policy_;
    ClientOptions options_;
    std::shared_ptr<TerminalTable> terminals_;
    std::unordered_map<std::string, PendingPermission> pending_permissions_;
};

}  // namespace kestrova::acp
