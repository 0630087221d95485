/*
 * Splits a pasted URL by searching for delimiters rather than by a full URL grammar.
 * parse_connection_url settles the scheme first, then cuts the remainder into user info, host with
 * port, and path with query; the helpers fill their own fields of the one ConnectionDraft passed
 * along. Only user name and password are percent-decoded, while host, database and TLS mode are
 * copied as written.
 */
#include "db/connection_url.hpp"

#include <array>
#include <utility>

#include "record/engine.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"

KESTROVA_RECORD_READER(kestrova::db::ConnectionDraft)
KESTROVA_RECORD_WRITER(kestrova::db::ConnectionDraft)

namespace kestrova::db {

namespace {

using settings::DbDriver;

// Matched exactly, so "Postgres" in capitals is unsupported. The array size is spelled out and
// must grow with each added scheme.
constexpr std::array<std::pair<std::string_view, DbDriver>, 8> schemes = {{
    {"postgres", DbDriver::postgres},
    {"postgresql", DbDriver::postgres},
    {"mysql", DbDriver::mysql},
    {"mariadb", DbDriver::mariadb},
    {"mongodb", DbDriver::mongo},
    {"mongodb+srv", DbDriver::mongo},
    {"redis", DbDriver::redis},
    {"rediss", DbDriver::redis},
}};

// The -1 for a non-digit is what percent_decode_component tests before it combines two digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Turns an empty part into null, so "user:@host" gives a user name and no password.
std::optional<std::string> decoded_unless_empty(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return percent_decode_component(text);
}

// An optional "+" and one or more decimal digits, at most 65535.
std::optional<std::uint16_t> read_port(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so value never exceeds 655359 and cannot wrap however long the
        // input is. Leading zeros are accepted.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// The value of the first "ssl" or "sslmode" parameter of the query.
std::optional<std::string> tls_mode(std::string_view query) {
    // Each round takes the piece up to the next "&". In "a=1&ssl&sslmode=require" the bare "ssl"
    // has no "=" and is passed over, so the result is "require". "sslmode=" gives an empty text,
    // not null.
    while (true) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        if (const auto eq = piece.find('='); eq != std::string_view::npos) {
            const std::string_view name = piece.substr(0, eq);
            if (name == "ssl" || name == "sslmode") return std::string(piece.substr(eq + 1));
        }
        if (amp == std::string_view::npos) return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

void read_user_info(std::string_view info, ConnectionDraft& out) {
    // The first colon splits, so "u:a:b" gives user "u" and password "a:b".
    const auto colon = info.find(':');
    if (colon == std::string_view::npos) {
        out.username = decoded_unless_empty(info);
        return;
    }
    out.username = decoded_unless_empty(info.substr(0, colon));
    out.password = decoded_unless_empty(info.substr(colon + 1));
}

void read_host_and_port(std::string_view text, ConnectionDraft& out) {
    // An empty text leaves host null, but ":5432" sets an empty host. A port that read_port
    // rejects becomes null while the host is kept.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        if (!text.empty()) out.host = std::string(text);
        return;
    }
    out.host = std::string(text.substr(0, colon));
    out.port = read_port(text.substr(colon + 1));
}

void read_path(std::string_view path, ConnectionDraft& out) {
    const auto question = path.find('?');
    // Without a "?" the npos length takes the whole path. A trailing slash alone gives an empty
    // database name, while a URL without a slash never gets here and leaves it null.
    out.database = std::string(path.substr(0, question));
    if (question != std::string_view::npos) out.sslmode = tls_mode(path.substr(question + 1));
}

}  // namespace

std::string percent_decode_component(std::string_view component) {
    std::string out;
    out.reserve(component.size());
    for (std::size_t i = 0; i < component.size(); ++i) {
        // Both digits must lie inside the text. For "%4" or "%zz" the percent sign is copied by
        // itself and the next characters are read on their own.
        if (component[i] == '%' && i + 2 < component.size()) {
            const int high = hex_value(component[i + 1]);
            const int low = hex_value(component[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(component[i]);
    }
    // Checked on the whole result because one character may span several escapes: "%C3%A9" is
    // valid together, while "%C3" alone gives the input back.
    if (!utf8::is_valid(out)) return std::string(component);
    return out;
}

std::expected<ConnectionDraft, DbError> parse_connection_url(std::string_view url) {
    const std::string_view trimmed = text::trim_white_space(url);
    ConnectionDraft out;
    // Handled before the "://" search because "sqlite:data.db" has no such separator.
    if (trimmed.starts_with("sqlite:")) {
        std::string_view file = trimmed.substr(7);
        while (file.starts_with("//")) file.remove_prefix(2);
        out.driver = DbDriver::sqlite;
        out.filePath = std::string(file);
        return out;
    }
    const auto separator = trimmed.find("://");
    if (separator == std::string_view::npos) return std::unexpected(DbError::invalid_input("missing scheme"));
    const std::string_view scheme = trimmed.substr(0, separator);
    const auto known = std::ranges::find(schemes, scheme, &std::pair<std::string_view, DbDriver>::first);
    if (known == schemes.end())
        return std::unexpected(DbError::invalid_input("unsupported scheme: " + std::string(scheme)));
    out.driver = known->second;

    std::string_view rest = trimmed.substr(separator + 3);
    // The user info is taken off first, so a "/" or ":" inside the password is not mistaken for
    // the start of the path or the port.
    if (const auto at = rest.find('@'); at != std::string_view::npos) {
        read_user_info(rest.substr(0, at), out);
        rest.remove_prefix(at + 1);
    }
    const auto slash = rest.find('/');
    read_host_and_port(rest.substr(0, slash), out);
    if (slash != std::string_view::npos) read_path(rest.substr(slash + 1), out);
    return out;
}

}  // namespace kestrova::db
