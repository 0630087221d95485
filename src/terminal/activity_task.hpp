#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "terminal/activity.hpp"
#include "terminal/terminal_event.hpp"
#include "util/awaitable.hpp"
#include "util/broadcast.hpp"

namespace kestrova::terminal {

// Starts the agent-activity task of an agent-CLI terminal: it feeds the
// terminal's output to an activity parser and puts each record it finds in
// the terminal's activity list, then on its activity broadcast (so a client
// that copies the list after subscribing misses none). It ends when the
// terminal's program exits or its output broadcast closes.
void start_activity_task(asio::any_io_executor executor, util::Broadcast<TerminalEvent>::Receiver output,
                         util::Broadcast<TerminalActivity> activity_tx, std::shared_ptr<ActivityLog> activity_log);

}  // namespace kestrova::terminal
