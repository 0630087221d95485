/*
 * Joins the line and its newline in one buffer before writing, continues after a partial write and
 * drops the rest on an error.
 */
#include "terminal/log.hpp"

#include <unistd.h>

#include <string>

namespace kestrova::terminal {

void log_line(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    std::string_view rest = text;
    while (!rest.empty()) {
        auto n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace kestrova::terminal
