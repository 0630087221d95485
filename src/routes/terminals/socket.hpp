#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "http/websocket.hpp"
#include "terminal/submit.hpp"
#include "terminal/terminal_manager.hpp"

namespace kestrova::routes::terminals {

// How the output relay batches and keeps the connection alive.
struct RelayTiming {
    // Output waits this long after its last piece, so bursts become few messages...
    std::chrono::milliseconds flush_delay{4};
    // ...unless this much has gathered.
    std::size_t flush_bytes = 64 * 1024;
    std::chrono::milliseconds keep_alive{15000};
};

// The largest client message the terminal socket takes: a paste of a few
// megabytes as JSON text. A larger one closes the socket (1009).
inline constexpr std::size_t max_client_message_bytes = 4 * 1024 * 1024;

struct SocketOptions {
    terminal::SubmitDelays delays;
    RelayTiming timing;
};

// Serves one client of terminal `id` over its WebSocket: attaches it (client
// count, idle record), replays the scrollback from the last screen clear
// (without query replies), then relays the terminal's output and events while
// it carries the client's input, until either side ends. An unknown id drops
// the socket at once, without a close frame.
Task<void> terminal_socket(http::WebSocket& socket, std::shared_ptr<terminal::TerminalManager> manager, std::string id,
                           SocketOptions options);

// The relay half: output text batched by `timing`, events as their messages,
// pings, until the broadcast closes or a send fails; then it closes the
// socket. The first output piece after a quiet spell goes out at once, so
// typing is echoed without the batching delay. `alongside` (the input half)
// runs beside it: when either ends, the other is stopped.
Task<void> send_output(http::WebSocket& socket, util::Broadcast<terminal::TerminalEvent>::Receiver output,
                       std::optional<util::Broadcast<terminal::TerminalActivity>::Receiver> activity,
                       RelayTiming timing, std::optional<Task<void>> alongside = std::nullopt);

// The input half: reads client frames until the socket ends and acts on each
// valid message in turn; invalid frames are dropped without an answer.
Task<void> handle_input(http::WebSocket& socket, std::shared_ptr<terminal::TerminalManager> manager, std::string id,
                        terminal::SubmitDelays delays, bool agent);

}  // namespace kestrova::routes::terminals
