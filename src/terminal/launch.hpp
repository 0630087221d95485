#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "platform/pty.hpp"
#include "terminal/terminal.hpp"
#include "terminal/terminal_error.hpp"
#include "util/awaitable.hpp"

namespace kestrova::terminal {

// A program to start in a new pseudo terminal.
struct LaunchSpec {
    std::string program;  // a path, or a bare name looked up on PATH
    std::vector<std::string> args;
    std::string cwd;                                       // used as given
    std::vector<std::pair<std::string, std::string>> env;  // set over the server's environment
    platform::PtySize size;
};

// A started program: the parts of its terminal run and the reader of its output.
struct Launched {
    TerminalRun run;
    platform::PtyReader reader;
};

// Opens a pseudo terminal of the given size.
std::expected<platform::PtyPair, TerminalError> open_pty_safely(platform::PtySize size);

// Opens a pseudo terminal, starts the program in it and takes its reader and
// writer (the writer runs on `executor`). Nothing is left running on failure:
// PtyOpen for the terminal, Spawn for the program.
std::expected<Launched, TerminalError> launch_in_pty(LaunchSpec spec, std::size_t scrollback_limit,
                                                     asio::any_io_executor executor);

}  // namespace kestrova::terminal
