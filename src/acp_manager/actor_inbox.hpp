#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <variant>

#include "acp_manager/command.hpp"
#include "acp_manager/local_tasks.hpp"
#include "jsonrpc/message.hpp"
#include "util/channel.hpp"

namespace kestrova::acp_manager {

// Something the connection actor has to handle: a command, the end of the
// command channel, the end of one of its own requests or of the transport, or
// the end of the agent.
struct ActorInput {
    struct Command {
        AcpCommand command;
    };
    struct CommandsClosed {};
    struct PromptDone {
        std::uint64_t turn;
        std::expected<Json, jsonrpc::Error> answer;
    };
    struct FlushDone {
        std::uint64_t turn;
    };
    struct TransportFailed {
        std::string error;
    };
    // The agent process has ended: nothing it was asked will be answered.
    struct AgentExited {
        std::string report;
    };
    std::variant<Command, CommandsClosed, PromptDone, FlushDone, TransportFailed, AgentExited> value;
};

using ActorPoster = util::Channel<ActorInput>::Sender;

// One queue for everything the actor waits on. Commands are taken from the
// command channel one at a time: the next only once the actor asks for its
// next input, so commands wait in the (bounded) command channel while the
// actor is busy, as their senders expect. Use on the connection's thread.
class ActorInbox {
public:
    ActorInbox(CommandInbox commands, LocalTasks& tasks);

    // The next input. Asking for it also means the last command is handled.
    Task<ActorInput> next();
    // Where the actor's own tasks report their ends.
    ActorPoster poster() const { return sender_; }

private:
    using Inputs = std::pair<util::Channel<ActorInput>::Sender, util::Channel<ActorInput>::Receiver>;
    using Acks = std::pair<util::Channel<bool>::Sender, util::Channel<bool>::Receiver>;
    ActorInbox(Inputs inputs, Acks acks, CommandInbox commands, LocalTasks& tasks);

    util::Channel<ActorInput>::Sender sender_;
    util::Channel<ActorInput>::Receiver receiver_;
    util::Channel<bool>::Sender handled_;
    bool command_out_ = false;
};

}  // namespace kestrova::acp_manager
