#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "platform/process.hpp"
#include "util/async_mutex.hpp"
#include "util/awaitable.hpp"
#include "util/cancellation_token.hpp"

namespace kestrova::acp {

inline constexpr std::uint64_t default_output_byte_limit = 100000;

// A command that the agent runs through "terminal/create": a plain child with
// piped output, in its own process group.
struct AgentTerminal {
    std::shared_ptr<platform::Process> process;       // reachable for kill and release while the capture runs
    std::string output;                               // escape sequences removed, at most output_byte_limit bytes
    std::optional<platform::ExitStatus> exit_status;  // set once the output has ended and the child was reaped
    util::CancellationToken exit_wakeup;              // fired once, after exit_status is set
    std::uint64_t output_byte_limit = default_output_byte_limit;
    bool truncated = false;

    // Appends and keeps only the newest output_byte_limit bytes, starting at a
    // character boundary.
    void append_output(std::string_view text);
};

struct TerminalTable {
    util::AsyncMutex lock;
    std::map<std::string, AgentTerminal> terminals;
};

// Adds `chunk` to `pending` and returns the longest valid UTF-8 prefix, keeping
// the rest for the next chunk. When pending does not start with valid UTF-8 it
// returns nothing, dropping the first byte only once more than 4 are pending.
std::optional<std::string> decode_utf8_chunk(std::string_view chunk, std::string& pending);

// Reads the terminal's output pipes into its record until they close, then
// waits for the child, records its exit status and fires exit_wakeup.
Task<void> capture_terminal_output(asio::any_io_executor executor, std::string terminal_id,
                                   std::shared_ptr<TerminalTable> table, std::shared_ptr<platform::Process> process,
                                   util::CancellationToken exit_wakeup);

}  // namespace kestrova::acp
