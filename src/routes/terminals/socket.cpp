#include "routes/terminals/socket.hpp"

#include "routes/terminals/messages.hpp"
#include "routes/terminals/requests.hpp"
#include "terminal/replay.hpp"
#include "util/logger.hpp"

#include <boost/asio/this_coro.hpp>

namespace kestrova::routes::terminals {

namespace {

using terminal::TerminalManager;

// Sends what a new client is shown first; false when the client went away.
Task<bool> replay(http::WebSocket& socket, const terminal::OutputSubscription& output,
                  const std::optional<terminal::ActivitySubscription>& activity) {
    // Messages are named before a co_await takes them (g++ 12 destroys
    // temporaries of a co_await expression twice), and no co_await sits
    // inside && or || (g++ 12 miscompiles that).
    std::vector<std::string> messages;
    if (!output.scrollback.empty()) {
        auto replay = terminal::replay_text(output.scrollback);
        if (replay.stripped > 0)
            logging::get("kestrova::terminal")
                ->debug("[terminal] Stripped " + std::to_string(replay.stripped) +
                        " bytes of query responses from replay buffer");
        if (!replay.text.empty()) messages.push_back(output_message(replay.text));
    }
    if (output.ready) messages.push_back(ready_message());
    if (activity) {
        for (const auto& record : activity->user_messages) messages.push_back(user_message(record));
        for (const auto& record : activity->activities) messages.push_back(activity_message(record));
    }
    for (const auto& message : messages)
        if (!co_await socket.send_text(message)) co_return false;
    co_return true;
}

}  // namespace

Task<void> terminal_socket(http::WebSocket& socket, std::shared_ptr<TerminalManager> manager, std::string id,
                           SocketOptions options) {
    // An unknown (or just removed) terminal: the socket is dropped without a frame.
    auto record = manager->find(id);
    if (!record) {
        socket.drop();
        co_return;
    }
    auto clients = record->ws_clients;
    record.reset();
    clients->fetch_add(1);
    manager->note_client_attached(id);

    auto output = manager->subscribe_output(id);
    if (!output) {
        clients->fetch_sub(1);
        socket.drop();
        co_return;
    }
    auto activity = manager->subscribe_activity(id);
    if (!co_await replay(socket, *output, activity)) {
        clients->fetch_sub(1);
        co_return;
    }

    // Only the receivers are kept: the replayed copies would otherwise stay
    // for the whole life of the socket.
    auto output_rx = std::move(output->receiver);
    output.reset();
    std::optional<util::Broadcast<terminal::TerminalActivity>::Receiver> activity_rx;
    if (activity) activity_rx.emplace(std::move(activity->receiver));
    const bool agent = activity.has_value();
    activity.reset();

    auto input = handle_input(socket, manager, id, options.delays, agent);
    co_await send_output(socket, std::move(output_rx), std::move(activity_rx), options.timing, std::move(input));

    clients->fetch_sub(1);
    auto left = manager->ws_client_count(id);
    if (!left || *left == 0) manager->note_client_detached(id);
}

Task<void> handle_input(http::WebSocket& socket, std::shared_ptr<TerminalManager> manager, std::string id,
                        terminal::SubmitDelays delays, bool agent) {
    // A cancelled session (server shutdown) ends the loop instead of throwing.
    co_await asio::this_coro::throw_if_cancelled(false);
    for (;;) {
        auto frame = co_await socket.read();
        if (!frame) co_return;
        if (frame->kind != http::WsMessage::Kind::text) continue;
        auto message = parse_client_message(frame->data);
        if (!message) continue;
        // Each action ends, pauses included, before the next frame is read; its outcome is not reported.
        using M = WsClientMessage;
        if (auto* input = std::get_if<M::Input>(&message->message)) {
            co_await manager->write(id, std::move(input->data));
        } else if (auto* submit = std::get_if<M::Submit>(&message->message)) {
            if (agent) manager->record_user_message(id, submit->data);
            co_await terminal::submit_text(*manager, id, std::move(submit->data), delays);
        } else if (auto* resize = std::get_if<M::Resize>(&message->message)) {
            manager->resize(id, resize->rows, resize->cols);
        } else if (auto* part = std::get_if<M::SlashCommandPart>(&message->message)) {
            co_await terminal::submit_slash_command_part(*manager, id, std::move(part->args), delays);
        }
    }
}

}  // namespace kestrova::routes::terminals
