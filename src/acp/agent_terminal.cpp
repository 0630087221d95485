/*
 * Captures a child's output into its record in a shared table. Each pipe has a pump that turns
 * bytes into whole UTF-8 characters, strips escape sequences and appends the rest under the
 * table's lock. The record is looked up by id at each use, since it may have left the table in the
 * meantime. After standard output ends, the child is waited for, its status stored and the wakeup
 * fired, in that order.
 */
#include "acp/agent_terminal.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "acp/ansi.hpp"
#include "platform/async_pipe.hpp"
#include "util/utf8.hpp"

namespace kestrova::acp {

void AgentTerminal::append_output(std::string_view text) {
    output.append(text);
    if (output.size() <= output_byte_limit) return;
    // With a limit of 0, any text that is not empty leaves the output empty and sets truncated.
    if (output_byte_limit == 0) {
        output.clear();
    } else {
        output.erase(0, utf8::char_start_at_or_after(output, output.size() - output_byte_limit));
    }
    truncated = true;
}

std::optional<std::string> decode_utf8_chunk(std::string_view chunk, std::string& pending) {
    pending.append(chunk);
    std::size_t valid = utf8::valid_prefix(pending);
    if (valid == 0) {
        // A UTF-8 character has at most 4 bytes, so with more pending and no valid start, waiting
        // for further bytes cannot help.
        if (pending.size() > 4) pending.erase(0, 1);
        return std::nullopt;
    }
    std::string text = pending.substr(0, valid);
    pending.erase(0, valid);
    return text;
}

namespace {

// One output pipe into the record, until it closes or fails.
Task<void> pump_pipe(asio::any_io_executor executor, platform::Fd fd, std::string terminal_id,
                     std::shared_ptr<TerminalTable> table) {
    if (!fd) co_return;
    platform::AsyncPipe pipe(executor, std::move(fd));
    std::string pending;
    char buffer[4096];
    for (;;) {
        auto n = co_await pipe.read_some(buffer);
        if (!n || *n == 0) break;
        auto text = decode_utf8_chunk(std::string_view(buffer, *n), pending);
        if (!text) continue;
        std::string clean = strip_ansi(*text);
        // Taken only after the read, so the table is not locked while the pipe is silent.
        auto guard = co_await table->lock.lock();
        auto it = table->terminals.find(terminal_id);
        // Without a record the text is dropped but reading goes on, so the child does not block on
        // a full pipe.
        if (it != table->terminals.end()) it->second.append_output(clean);
    }
}

}  // namespace

Task<void> capture_terminal_output(asio::any_io_executor executor, std::string terminal_id,
                                   std::shared_ptr<TerminalTable> table, std::shared_ptr<platform::Process> process,
                                   util::CancellationToken exit_wakeup) {
    platform::Fd out = std::move(process->stdout_pipe());
    platform::Fd err = std::move(process->stderr_pipe());
    // Both pipes are read at once; otherwise a child filling standard error could stall while
    // standard output is being read.
    asio::co_spawn(executor, pump_pipe(executor, std::move(err), terminal_id, table), asio::detached);
    co_await pump_pipe(executor, std::move(out), terminal_id, table);
    auto waited = co_await process->wait();
    // A failed wait stores a default status, so the exit is still recorded.
    platform::ExitStatus status = waited ? *waited : platform::ExitStatus();
    {
        auto guard = co_await table->lock.lock();
        auto it = table->terminals.find(terminal_id);
        if (it != table->terminals.end()) it->second.exit_status = status;
    }
    // Fired after the lock is released, so whoever wakes finds the status already set.
    exit_wakeup.cancel();
}

}  // namespace kestrova::acp
