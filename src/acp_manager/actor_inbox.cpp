/*
 * Merges commands and the reports of the actor's own tasks into one queue, with at most one
 * command let through at a time. A pump task forwards a command, then waits until next()
 * acknowledges it, which happens when the actor asks for its following input.
 */
#include "acp_manager/actor_inbox.hpp"

namespace kestrova::acp_manager {

namespace {

Task<void> pump_commands(CommandInbox commands, ActorPoster inbox, util::Channel<bool>::Receiver handled) {
    for (;;) {
        auto command = co_await commands.recv();
        if (!command) {
            inbox.try_send(ActorInput{ActorInput::CommandsClosed{}});
            co_return;
        }
        if (inbox.try_send(ActorInput{ActorInput::Command{std::move(*command)}}) != util::TrySendResult::sent)
            co_return;
        // No acknowledgement means the inbox's side is gone, so the pump ends.
        if (!co_await handled.recv()) co_return;
    }
}

}  // namespace

ActorInbox::ActorInbox(CommandInbox commands, LocalTasks& tasks)
    : ActorInbox(util::Channel<ActorInput>::create(util::Channel<ActorInput>::unbounded),
                 util::Channel<bool>::create(1), std::move(commands), tasks) {}

ActorInbox::ActorInbox(Inputs inputs, Acks acks, CommandInbox commands, LocalTasks& tasks)
    : sender_(std::move(inputs.first)), receiver_(std::move(inputs.second)), handled_(std::move(acks.first)) {
    tasks.spawn(pump_commands(std::move(commands), sender_, std::move(acks.second)));
}

Task<ActorInput> ActorInbox::next() {
    if (command_out_) {
        command_out_ = false;
        // Sent just after a command: acknowledging another input would let the pump forward a
        // second command too early.
        handled_.try_send(true);
    }
    auto input = co_await receiver_.recv();
    // The queue cannot close while this inbox holds a sender; an empty answer
    // means the wait was cancelled, and the actor is ending.
    if (!input) co_return ActorInput{ActorInput::CommandsClosed{}};
    command_out_ = std::holds_alternative<ActorInput::Command>(input->value);
    co_return std::move(*input);
}

}  // namespace kestrova::acp_manager
