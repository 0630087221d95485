#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "terminal/scrollback.hpp"
#include "util/awaitable.hpp"

namespace kestrova::terminal {

class TerminalMap;

struct SlowStartTimes {
    std::chrono::milliseconds warning{5000};
    std::chrono::milliseconds error{30000};
};

// Starts the slow-start watch of a new terminal: when the program has written
// nothing after `warning`, and again after `error`, it logs a line and
// broadcasts SlowStart with the seconds waited. It ends at the first check that
// finds output or finds the terminal gone, and changes nothing else.
void start_slow_start_watch(asio::any_io_executor executor, std::weak_ptr<const TerminalMap> terminals, std::string id,
                            std::shared_ptr<Scrollback> scrollback, SlowStartTimes times);

}  // namespace kestrova::terminal
