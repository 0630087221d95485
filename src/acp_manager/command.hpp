#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "acp_manager/connection_error.hpp"
#include "acp_manager/session_info.hpp"
#include "util/channel.hpp"
#include "util/oneshot.hpp"

namespace kestrova::acp_manager {

// One image of a prompt, handed to the agent as the browser sent it.
struct ImageAttachment {
    std::string data;
    std::string mime_type;
};

enum class PermissionOutcome { selected, cancelled };

using AuthenticateReply = util::OneShot<std::expected<AuthenticatedSession, ConnectionError>>;

// Work for a connection, the only way to reach its agent. Name a command
// before sending it: `co_await tx.send(AcpCommand::Prompt{...})` passes a
// braced temporary into a co_await expression, which g++ 12 destroys twice.
struct AcpCommand {
    struct Prompt {
        std::string text;
        std::vector<ImageAttachment> images;
    };
    struct Cancel {};
    struct SetMode {
        std::string mode_id;
    };
    struct SetModel {
        std::string model_id;
    };
    struct SetConfigOption {
        std::string option_id;
        std::string value;
    };
    // The user's answer to a permission question: an option they chose, or
    // the question dismissed. A "selected" answer without an option id counts
    // as dismissed.
    struct PermissionResponse {
        std::string request_id;
        PermissionOutcome outcome = PermissionOutcome::cancelled;
        std::optional<std::string> option_id;
    };
    struct Authenticate {
        std::string method_id;
        AuthenticateReply::Sender reply;
    };

    using Value = std::variant<Prompt, Cancel, SetMode, SetModel, SetConfigOption, PermissionResponse, Authenticate>;
    Value value;

    template <class T>
    requires std::is_constructible_v<Value, T&&> AcpCommand(T&& v)
        : value(std::forward<T>(v)) {}  // NOLINT(google-explicit-constructor)
};

inline constexpr std::size_t command_channel_capacity = 64;

using CommandSender = util::Channel<AcpCommand>::Sender;

// The connection actor's end of the command channel. While it exists the
// connection counts as alive; it says so through a flag its senders' owner
// can read, since a channel sender cannot tell.
class CommandInbox {
public:
    CommandInbox(util::Channel<AcpCommand>::Receiver receiver, std::shared_ptr<std::atomic<bool>> open)
        : receiver_(std::move(receiver)), open_(std::move(open)) {}
    CommandInbox(CommandInbox&&) noexcept = default;
    CommandInbox& operator=(CommandInbox&&) noexcept = delete;
    ~CommandInbox() {
        if (open_) open_->store(false);
    }

    Task<std::optional<AcpCommand>> recv() { return receiver_.recv(); }
    // The flag, for whoever learns first that the connection can no longer
    // answer (its agent has exited) while the actor is still winding down.
    std::shared_ptr<std::atomic<bool>> alive_flag() const { return open_; }

private:
    util::Channel<AcpCommand>::Receiver receiver_;
    std::shared_ptr<std::atomic<bool>> open_;
};

}  // namespace kestrova::acp_manager
