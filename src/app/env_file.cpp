/*
 * Reads an optional file of NAME=value lines into the process environment. load_env_file opens and
 * checks the file, reads it whole and passes the text to parse_env_text, which gives each line to
 * parse_line. A variable already set to valid UTF-8 wins over the file. A file that cannot be
 * opened or read counts as absent, while one of the wrong kind, owner or mode is an error. Since
 * setenv must not race with other threads using the environment, load it before they start.
 */
#include "app/env_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "platform/fd.hpp"
#include "util/ascii_text.hpp"
#include "util/utf8.hpp"

namespace kestrova::app {
namespace {

// The cast matters: isalnum is undefined for a negative char.
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A carriage return counts as a blank: the file may have CRLF line ends.
std::string_view trim(std::string_view s) { return util::trim_ascii(s, " \t\r"); }

// Whatever follows a closing quote may only be blanks or a comment.
bool only_comment_left(std::string_view rest) {
    rest = trim(rest);
    return rest.empty() || rest.front() == '#';
}

std::optional<std::string> parse_double_quoted(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // The first unescaped quote ends the value, so `"a" # x` gives a, while `"a"b` fails.
        if (c == '"') return only_comment_left(s.substr(i + 1)) ? std::optional(out) : std::nullopt;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (++i == s.size()) return std::nullopt;
        switch (s[i]) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case '"':
        case '\\':
        case '\'':
        case '$': out.push_back(s[i]); break;
        // An unknown escape fails the line instead of being kept as written.
        default: return std::nullopt;
        }
    }
    return std::nullopt;  // unterminated
}

std::optional<std::string> parse_value(std::string_view s) {
    s = trim(s);
    if (s.empty()) return std::string();
    if (s.front() == '\'') {
        auto end = s.find('\'', 1);
        // Single quotes know no escapes: a backslash inside them stays a backslash.
        if (end == std::string_view::npos || !only_comment_left(s.substr(end + 1))) return std::nullopt;
        return std::string(s.substr(1, end - 1));
    }
    if (s.front() == '"') return parse_double_quoted(s.substr(1));
    if (s.front() == '#') return std::string();
    // A "#" opens a comment only after a blank: `a#b` stays whole, `a #b` gives "a".
    for (std::size_t i = 1; i < s.size(); ++i)
        if (s[i] == '#' && is_blank(s[i - 1])) return std::string(trim(s.substr(0, i)));
    return std::string(s);
}

// One line: nothing (blank or comment), an entry, or a failure.
std::optional<std::optional<EnvEntry>> parse_line(std::string_view line) {
    line = trim(line);
    if (line.empty() || line.front() == '#') return std::optional<EnvEntry>();
    // The blank is required, so "exported=1" and "export=1" set variables of those names.
    if (line.starts_with("export") && line.size() > 6 && is_blank(line[6])) line = trim(line.substr(7));
    std::size_t n = 0;
    while (n < line.size() && is_name_char(line[n])) ++n;
    if (n == 0 || std::isdigit(static_cast<unsigned char>(line[0]))) return std::nullopt;
    std::string_view rest = trim(line.substr(n));
    if (rest.empty() || rest.front() != '=') return std::nullopt;
    auto value = parse_value(rest.substr(1));
    if (!value) return std::nullopt;
    return std::optional<EnvEntry>(EnvEntry{std::string(line.substr(0, n)), std::move(*value)});
}

std::optional<std::string> read_all(int fd) {
    std::string text;
    char chunk[8192];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        text.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace

std::vector<EnvEntry> parse_env_text(std::string_view text) {
    // Left in place, a byte order mark would make the first line fail and so end the parse.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<EnvEntry> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        auto parsed = parse_line(line);
        // A malformed line ends the parse: entries before it are kept, those after it are dropped.
        if (!parsed) break;
        if (*parsed) out.push_back(std::move(**parsed));
    }
    return out;
}

std::expected<void, AppError> load_env_file(const std::filesystem::path& path) {
    // Non-blocking, so that a FIFO in the file's place cannot hold start-up.
    platform::Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!in) return {};
    struct stat st {};
    // Asks the open descriptor, not the path, so the checks apply to the very file that is read.
    if (::fstat(in.get(), &st) != 0) return {};
    if (!S_ISREG(st.st_mode)) return std::unexpected(AppError{AppError::Kind::env_not_regular});
    if (st.st_uid != ::geteuid()) return std::unexpected(AppError{AppError::Kind::env_not_owned});
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::unexpected(AppError{AppError::Kind::env_writable});
    auto text = read_all(in.get());
    if (!text) return {};
    for (const auto& [name, value] : parse_env_text(*text)) {
        const char* current = std::getenv(name.c_str());
        // A value that is not valid UTF-8 is replaced as if unset. When the file repeats a name,
        // the first valid value stays, because the later entry finds it set.
        if (current && utf8::is_valid(current)) continue;
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    return {};
}

std::filesystem::path env_file_in(const std::filesystem::path& config_dir) { return config_dir / ".env"; }

}  // namespace kestrova::app
