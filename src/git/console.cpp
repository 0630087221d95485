/*
 * Writes a line to standard error directly with write(2), carrying on after short writes and
 * interrupts and giving up silently on any other error.
 */
#include "git/console.hpp"

#include <unistd.h>

#include <cerrno>

#include <string>

namespace kestrova::git {

void console_line(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace kestrova::git
