/*
 * Works out the dial address, the pool size and the MongoDB URL from a saved connection, without
 * any I/O. Absent fields take defaults and nothing is validated or reported as an error here.
 * connect_blocking asks default_port first and passes the result to host_and_port as the fallback.
 */
#include "db/connection_options.hpp"

namespace kestrova::db {

namespace {

using settings::DbDriver;

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Reading bytes as unsigned char keeps the table index between 0 and 15; a negative char would
    // shift to a negative index. "@" (0x40) becomes "%40", and a two-byte UTF-8 letter becomes two
    // escapes.
    for (unsigned char c : text) {
        if (is_unreserved(c)) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        out.push_back('%');
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0x0F]);
    }
    return out;
}

}  // namespace

std::optional<std::uint16_t> default_port(DbDriver driver) {
    switch (driver) {
    case DbDriver::postgres: return 5432;
    case DbDriver::mysql:
    case DbDriver::mariadb: return 3306;
    case DbDriver::mongo: return 27017;
    case DbDriver::redis: return 6379;
    case DbDriver::sqlite: return std::nullopt;
    }
    return std::nullopt;
}

// An explicit 0 passes through unchanged; connect_blocking refuses it beforehand.
std::uint32_t pool_size(const settings::DatabaseConnection& connection) {
    return connection.maxConnections.value_or(default_pool_size);
}

Endpoint host_and_port(const std::optional<Endpoint>& tunnel, const settings::DatabaseConnection& connection,
                       std::uint16_t fallback_port) {
    if (tunnel) return *tunnel;
    return {connection.host.value_or("localhost"), connection.port.value_or(fallback_port)};
}

std::string mongo_connection_string(const settings::DatabaseConnection& connection,
                                    const std::optional<std::string>& password, const Endpoint& endpoint) {
    std::string out = "mongodb://";
    if (connection.username && !connection.username->empty()) {
        out += percent_encode(*connection.username);
        // A present but empty password still writes the colon: user "a" gives "a:@", while no
        // password gives "a@".
        if (password) out += ':' + percent_encode(*password);
        out += '@';
    }
    return out + endpoint.host + ':' + std::to_string(endpoint.port);
}

}  // namespace kestrova::db
