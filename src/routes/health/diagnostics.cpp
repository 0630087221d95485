/*
 * Gathers facts about the host that explain why a terminal may not start: system version, default
 * shell, pseudo terminal support and search path. Each helper turns its own failure into a value,
 * such as a fallback text, a false flag or an error message, so one failed probe does not hide the
 * others. The collected record is then written as JSON.
 */
#include "routes/health/diagnostics.hpp"

#include <pty.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/search_path.hpp"
#include "platform/shell.hpp"
#include "record/api.hpp"
#include "routes/health/answers.hpp"
#include "util/os_error.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"

namespace kestrova::routes::health {

namespace {

// PRETTY_NAME of /etc/os-release, unquoted.
std::string os_release_name() {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("PRETTY_NAME=")) continue;
        // 12 is the length of "PRETTY_NAME=".
        std::string_view value = std::string_view(line).substr(12);
        // Strips one matching pair of quotes; the size check keeps a lone quote from being taken
        // as both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // A backslash is dropped and the character after it kept, so a\"b becomes a"b. A
            // backslash at the very end has nothing to escape and stays.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            out.push_back(value[i]);
        }
        return out;
    }
    return {};
}

std::string os_version() {
    std::string kernel;
    if (utsname u{}; ::uname(&u) == 0) kernel = std::string(u.sysname) + " " + u.release + " " + u.machine;
    std::string name = utf8::to_lossy(text::trim_white_space(os_release_name()));
    kernel = utf8::to_lossy(kernel);
    // With both parts known the text reads like "Debian GNU/Linux 12 (Linux 6.1.0 x86_64)";
    // otherwise whichever part exists stands alone.
    if (!name.empty() && !kernel.empty()) return name + " (" + kernel + ")";
    if (!name.empty()) return name;
    if (!kernel.empty()) return kernel;
    return "Linux (unknown version)";
}

DetectedShell detect_shell() {
    auto shell = platform::default_shell();
    struct stat st {};
    // stat follows symbolic links, so a link to a shell counts as existing and a link to a folder
    // does not.
    bool exists = ::stat(shell.program.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    return {text::path_text(shell.program), std::move(shell.args), exists};
}

// Returns the error text, or nullopt when a 24 by 80 pseudo terminal could be opened; both ends
// are closed again at once.
std::optional<std::string> probe_pty() {
    int master = -1, slave = -1;
    winsize size{24, 80, 0, 0};
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0)
        return "Failed to open PTY: " + util::os_error_text(errno);
    ::close(master);
    ::close(slave);
    return std::nullopt;
}

std::vector<std::string> path_entries() {
    std::string path = platform::process_search_path();
    // A search path that is not valid UTF-8 is dropped as a whole, not repaired entry by entry.
    if (!utf8::is_valid(path)) path.clear();
    std::vector<std::string> entries;
    for (std::string_view entry : platform::search_path_entries(path)) entries.emplace_back(entry);
    return entries;
}

}  // namespace

TerminalDiagnostics collect_diagnostics() {
    TerminalDiagnostics d;
    d.osVersion = os_version();
    d.detectedShell = detect_shell();
    d.ptyError = probe_pty();
    // Derived from the error, so the flag and the message cannot disagree.
    d.ptyAvailable = !d.ptyError;
    d.pathEntries = path_entries();
    return d;
}

TerminalDiagnostics failed_diagnostics(std::string_view why) {
    TerminalDiagnostics d;
    // ptyAvailable keeps its false default, which matches the error set below.
    d.osVersion = "Unknown (task panicked)";
    d.ptyError = "Diagnostics task panicked: " + std::string(why);
    return d;
}

std::string diagnostics_json(const TerminalDiagnostics& d) { return record::to_json_text(d); }

}  // namespace kestrova::routes::health
