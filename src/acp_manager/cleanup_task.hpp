#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "acp_manager/manager.hpp"
#include "util/awaitable.hpp"

namespace kestrova::acp_manager {

inline constexpr std::chrono::seconds cleanup_period{300};
inline constexpr std::chrono::seconds cleanup_max_idle{3600};

// The idle pass of the agent command-line terminals, given the idle limit.
using CliTerminalPass = std::function<Task<void>(std::chrono::steady_clock::duration max_idle)>;

// Frees what no browser has looked at for `max_idle`: every `period` (the
// first pass one period after the start; periods missed while a pass ran are
// caught up at once) it cleans the idle agent connections, then the idle agent
// command-line terminals. Runs for ever.
Task<void> cleanup_task(std::shared_ptr<AcpManager> manager, CliTerminalPass cli_terminals,
                        std::chrono::steady_clock::duration period = cleanup_period,
                        std::chrono::steady_clock::duration max_idle = cleanup_max_idle);

}  // namespace kestrova::acp_manager
