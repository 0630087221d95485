#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace kestrova::terminal {

// One message of a terminal's output broadcast.
struct TerminalEvent {
    // A piece of decoded output.
    struct Output {
        std::string text;
    };
    // The program ended (0 when its code is unknown).
    struct Exit {
        std::int32_t code = 0;
    };
    // The program switched bracketed paste on: it is ready for pasted input.
    struct Ready {};
    // A working folder the program reported (OSC 7).
    struct Cwd {
        std::string path;
    };
    // The program has been silent this many seconds since its start.
    struct SlowStart {
        std::uint64_t seconds = 0;
    };

    std::variant<Output, Exit, Ready, Cwd, SlowStart> value;
};

}  // namespace kestrova::terminal
