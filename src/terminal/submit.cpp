/*
 * Sends a submitted text to a terminal's program as timed keystrokes and bracketed pastes. The
 * entry points look the terminal up once, keep only its writer, and end in the same
 * paste-then-Enter step. Each step returns its write error to the caller, so nothing more is typed
 * after a failure. Only the paste spans several writes under one hold of the writer's lock; single
 * key presses go through the writer's ordinary write.
 */
#include "terminal/submit.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "terminal/terminal_manager.hpp"
#include "util/utf8.hpp"

namespace kestrova::terminal {

namespace {

constexpr std::string_view paste_start = "\x1b[200~";
constexpr std::string_view paste_end = "\x1b[201~";
constexpr std::size_t paste_chunk = 1024;

using Outcome = std::expected<void, TerminalError>;

Task<void> pause(std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

Outcome failed(std::expected<void, TerminalError> written) { return written; }

Task<Outcome> press(TerminalWriter& writer, std::string_view bytes) { co_return failed(co_await writer.write(bytes)); }

// The whole paste under one hold of the writer lock.
Task<Outcome> paste(TerminalWriter& writer, std::string_view text) {
    // The guard lives until the return, so the markers and chunks stay adjacent; write_locked
    // relies on this hold.
    auto guard = co_await writer.lock();
    if (auto r = failed(co_await writer.write_locked(paste_start)); !r) co_return r;
    // substr clamps the last piece: 2500 bytes go out as 1024, 1024 and 452. The cut is by bytes
    // and may fall inside a UTF-8 character.
    for (std::size_t at = 0; at < text.size(); at += paste_chunk)
        if (auto r = failed(co_await writer.write_locked(text.substr(at, paste_chunk))); !r) co_return r;
    co_return failed(co_await writer.write_locked(paste_end));
}

Task<Outcome> paste_then_enter(TerminalWriter& writer, std::string_view text, SubmitDelays delays) {
    if (!text.empty())
        if (auto r = co_await paste(writer, text); !r) co_return r;
    co_await pause(delays.enter);
    co_return co_await press(writer, "\r");
}

}  // namespace

std::optional<std::pair<std::string_view, std::string_view>> parse_slash_command(std::string_view text) {
    if (text.empty() || text.front() != '/' || !utf8::is_valid(text)) return std::nullopt;
    std::string_view rest = text.substr(1);
    auto space = rest.find(' ');
    if (space == std::string_view::npos) return std::make_pair(rest, std::string_view{});
    // "/model opus" gives "model" and " opus". Without a space the rest is empty, which later
    // skips the paste and leaves only Enter.
    return std::make_pair(rest.substr(0, space), rest.substr(space));
}

Task<Outcome> submit_text(TerminalManager& manager, std::string id, std::string text, SubmitDelays delays) {
    auto record = manager.find(id);
    if (!record) co_return std::unexpected(TerminalError::not_found(id));
    auto writer = record->run.writer;
    // Dropping the record keeps the pauses from holding it alive after a kill. The writer belongs
    // to the run found here, so a restart during a pause does not redirect the remaining pieces to
    // the new shell.
    record.reset();
    if (text.empty()) co_return co_await press(*writer, "\r");
    auto slash = parse_slash_command(text);
    if (!slash) co_return co_await paste_then_enter(*writer, text, delays);

    // Both are views into text, which stays valid across the pauses because it is a by-value
    // parameter kept in the coroutine frame.
    auto [name, rest] = *slash;
    if (auto r = co_await press(*writer, "/"); !r) co_return r;
    co_await pause(delays.slash_command);
    if (auto r = co_await press(*writer, name); !r) co_return r;
    co_await pause(delays.tab);
    if (auto r = co_await press(*writer, "\t"); !r) co_return r;
    co_await pause(delays.tab);
    co_return co_await paste_then_enter(*writer, rest, delays);
}

Task<Outcome> submit_slash_command_part(TerminalManager& manager, std::string id, std::string args,
                                        SubmitDelays delays) {
    auto record = manager.find(id);
    if (!record) co_return std::unexpected(TerminalError::not_found(id));
    auto writer = record->run.writer;
    record.reset();
    co_return co_await paste_then_enter(*writer, args, delays);
}

}  // namespace kestrova::terminal
