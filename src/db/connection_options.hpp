#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "settings/database.hpp"

// What every engine's connect derives from a saved connection: the address it
// dials, the pool size and, for MongoDB, the connection string.
namespace kestrova::db {

struct Endpoint {
    std::string host;  // an IPv6 address without brackets
    std::uint16_t port = 0;
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

inline constexpr std::uint32_t default_pool_size = 5;

// The engine's standard port; none for SQLite, which opens a file.
std::optional<std::uint16_t> default_port(settings::DbDriver driver);

// `maxConnections`, else 5.
std::uint32_t pool_size(const settings::DatabaseConnection& connection);

// The tunnel's local end when there is one; else the record's host ("localhost"
// when it has none, an empty one kept) and port (else `fallback_port`).
Endpoint host_and_port(const std::optional<Endpoint>& tunnel, const settings::DatabaseConnection& connection,
                       std::uint16_t fallback_port);

// "mongodb://[user[:password]@]host:port" with user and password
// percent-encoded; no credentials without a non-empty user name.
std::string mongo_connection_string(const settings::DatabaseConnection& connection,
                                    const std::optional<std::string>& password, const Endpoint& endpoint);

}  // namespace kestrova::db
