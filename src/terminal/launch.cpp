/*
 * Turns a launch request into a running terminal: the pseudo terminal is opened, the program is
 * found and spawned on its child side, and the reader and writer are then taken from the master.
 * The parts are gathered into a TerminalRun, while the reader is handed back beside it. A step
 * that fails returns its error at once, and the locals own what was acquired before it.
 */
#include "terminal/launch.hpp"

#include <cerrno>

#include "terminal/command_path.hpp"
#include "terminal/environment.hpp"
#include "util/os_error.hpp"

namespace kestrova::terminal {

namespace {

// The web client is an xterm-compatible terminal with true colour; programs
// need TERM to draw at all.
const std::vector<std::pair<std::string, std::string>> terminal_identity = {
    {"TERM", "xterm-256color"},
    {"COLORTERM", "truecolor"},
};

}  // namespace

std::expected<platform::PtyPair, TerminalError> open_pty_safely(platform::PtySize size) {
    auto pair = platform::PtyPair::open(size);
    if (!pair) return std::unexpected(TerminalError{TerminalError::Kind::pty_open, pair.error().message()});
    return std::move(*pair);
}

std::expected<Launched, TerminalError> launch_in_pty(LaunchSpec spec, std::size_t scrollback_limit,
                                                     asio::any_io_executor executor) {
    auto pty = open_pty_safely(spec.size);
    if (!pty) return std::unexpected(pty.error());

    // Searched anew rather than through resolve_command_path, so the result does not depend on
    // remembered names. A miss is reported as a spawn error before any process is started.
    auto program = find_in_path(spec.program);
    if (!program) return std::unexpected(TerminalError{TerminalError::Kind::spawn, util::os_error_text(ENOENT)});
    // The identity goes first and child_environment applies entries in order, so a TERM in
    // spec.env wins over "xterm-256color".
    auto env = terminal_identity;
    env.insert(env.end(), spec.env.begin(), spec.env.end());
    platform::PtyCommand command{*program, std::move(spec.args), std::move(spec.cwd), child_environment(env)};
    auto child = platform::spawn_in_pty(command, pty->child_side);
    if (!child) return std::unexpected(TerminalError{TerminalError::Kind::spawn, child.error().message()});
    // Only the child keeps the child side open, so its end hangs the terminal up.
    pty->child_side.reset();

    std::shared_ptr<platform::PtyChild> shared_child = std::move(*child);
    // Reader and writer are taken while `pty` still owns the master, which moves into the run
    // below.
    auto reader = pty->master->take_reader(*shared_child);
    if (!reader) return std::unexpected(TerminalError{TerminalError::Kind::pty_open, reader.error().message()});
    auto writer_fd = pty->master->take_writer();
    if (!writer_fd) return std::unexpected(TerminalError{TerminalError::Kind::pty_open, writer_fd.error().message()});

    // Each run gets its own empty scrollback, a false flag and an empty image slot, shared so that
    // other holders can keep them alive.
    TerminalRun run{
        std::shared_ptr<platform::PtyMaster>(std::move(pty->master)),
        TerminalWriter::create(executor, std::move(*writer_fd)),
        std::move(shared_child),
        std::make_shared<Scrollback>(scrollback_limit),
        std::make_shared<std::atomic<bool>>(false),
        std::make_shared<PendingImage>(),
    };
    return Launched{std::move(run), std::move(*reader)};
}

}  // namespace kestrova::terminal
