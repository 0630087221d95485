/*
 * Types a `kestrova` function definition, chosen by the shell's name, into a running terminal, and
 * can wait until a screen clear shows in the terminal's output. Both definitions end by clearing
 * the screen, which removes their own echoed text from view. The coroutines pause on timers
 * instead of blocking their thread.
 */
#include "terminal/shell_helper.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "terminal/terminal_manager.hpp"

namespace kestrova::terminal {

namespace {

using namespace std::chrono_literals;

// The cd runs inside $(...), a subshell, so the user's own folder does not change. The final
// newline makes the shell execute the line.
constexpr std::string_view posix_function =
    "kestrova() { local d; d=$(cd \"${1:-.}\" 2>/dev/null && pwd) && echo \"__KESTROVA_OPEN__:$d\" || echo "
    "\"kestrova: path not found: ${1:-.}\"; }; clear\n";
constexpr std::string_view powershell_function =
    "function kestrova { param([string]$p = '.') $resolved = (Resolve-Path $p -ErrorAction SilentlyContinue); if "
    "($resolved) { Write-Host \"__KESTROVA_OPEN__:$($resolved.Path)\" } else { Write-Host \"kestrova: path not "
    "found: $p\" } }; Write-Host \"$([char]27)[H$([char]27)[2J\" -NoNewline\r\n";

// The file name without its extension, lower-cased (ASCII: shell names are).
std::string shell_stem(std::string_view name) {
    auto slash = name.rfind('/');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    auto dot = name.rfind('.');
    // "/bin/pwsh.exe" becomes "pwsh", while a leading dot is kept, so ".sh" does not become empty.
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    std::string stem(name);
    for (char& c : stem)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return stem;
}

Task<void> sleep_for(std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    // as_tuple delivers a cancelled wait as a result instead of an exception.
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

bool holds_screen_clear(std::string_view text) {
    for (auto sequence : clear_screen_sequences)
        if (text.find(sequence) != std::string_view::npos) return true;
    return false;
}

}  // namespace

std::optional<std::string> shell_function_text(std::string_view shell_name) {
    std::string stem = shell_stem(shell_name);
    if (stem.empty()) return std::nullopt;
    // A prefix is enough: "bash-5.2" has the stem "bash-5" and still matches. "fish" matches
    // nothing and gets no function.
    for (std::string_view posix : {"bash", "zsh", "sh", "dash"})
        if (stem.starts_with(posix)) return std::string(posix_function);
    for (std::string_view powershell : {"pwsh", "powershell"})
        if (stem.starts_with(powershell)) return std::string(powershell_function);
    return std::nullopt;
}

Task<std::expected<bool, TerminalError>> inject_shell_function(TerminalManager& manager, std::string id,
                                                               std::string shell_name) {
    co_await sleep_for(100ms);
    auto text = shell_function_text(shell_name);
    if (!text) co_return false;
    auto written = co_await manager.write(id, std::move(*text));
    if (!written) co_return std::unexpected(written.error());
    // True means the manager accepted the write, not that the shell has run the text.
    co_return true;
}

Task<void> wait_for_screen_clear(TerminalManager& manager, std::string id, std::chrono::milliseconds limit) {
    auto record = manager.find(id);
    if (!record) co_return;
    auto scrollback = record->run.scrollback;
    // Only the scrollback is needed from here; keeping the record through the wait could delay the
    // hang-up that its release brings.
    record.reset();
    auto start = std::chrono::steady_clock::now();
    // The whole snapshot is searched each round, so a sequence split between two reads is found,
    // and a clear from before the call counts too.
    while (!holds_screen_clear(scrollback->snapshot())) {
        // Reaching the limit and losing the terminal both end the wait quietly; the caller is not
        // told which happened.
        if (std::chrono::steady_clock::now() - start >= limit || !manager.has_terminal(id)) co_return;
        co_await sleep_for(50ms);
    }
}

}  // namespace kestrova::terminal
