#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrova::terminal {

struct ReplayText {
    std::string text;
    std::size_t stripped = 0;  // bytes of query replies taken out
};

// What a client attaching to a terminal is shown of its scrollback: the
// decoded text (invalid bytes become U+FFFD, a character cut at the very end is
// left out), from the end of the last clear-screen sequence on, without the
// replies to terminal queries (cursor position and device attribute reports,
// focus reports), which would otherwise be drawn as text.
ReplayText replay_text(std::string_view scrollback);

}  // namespace kestrova::terminal
