/*
 * Describes saved database connections with their SSH tunnels, the protection modes and the node
 * positions of diagrams, and maps them to JSON. Enumerations are written as texts through
 * EnumSchema, whose name tables are indexed by enumerator value. Secrets appear as a reference
 * paired with an encrypted copy; the copies carry the secret flag, and keep_withheld_secrets puts
 * them back when a client returns a connection without them. A further reference and copy pair
 * therefore needs the flag in its schema and a call in that function.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/ordered_map.hpp"
#include "record/schema.hpp"

namespace kestrova::settings {

// The values serve as indexes into EnumSchema<DbDriver>::names, so a new driver needs its text at
// the same position there.
enum class DbDriver { mysql, mariadb, postgres, sqlite, mongo, redis };

// How much a connection protects its data from edits.
enum class DatabaseSafeMode { read_only, strict, confirm_destructive, off };

// The SSH tunnel of one database connection. Passwords and passphrases live in
// the secret store; the record holds their references and encrypted copies.
struct DatabaseSshTunnel {
    std::string host;
    // 22 is the standard SSH port and applies when the key is missing.
    std::uint16_t port = 22;
    std::string user;
    // The copy below is meaningful only together with this reference: once the reference changes,
    // keep_withheld_secrets no longer carries the stored copy over.
    std::optional<std::string> passwordKeychainRef;
    std::optional<std::string> passwordKeychainRefFallback;
    std::optional<std::string> keyPath;
    std::optional<std::string> keyPassphraseKeychainRef;
    std::optional<std::string> keyPassphraseKeychainRefFallback;
    std::string remoteHost;
    // The key is required, so a record that was read never relies on this 0.
    std::uint16_t remotePort = 0;
    friend bool operator==(const DatabaseSshTunnel&, const DatabaseSshTunnel&) = default;
};

// One saved database connection (settings list `databaseConnections`).
struct DatabaseConnection {
    // keep_withheld_secrets matches connections by this id, so a connection sent back under
    // another id does not get its stored copies.
    std::string id;
    std::string name;
    // Only a start value for records built in code; reading requires the key, so a missing driver
    // does not silently become postgres.
    DbDriver driver = DbDriver::postgres;
    // host and filePath are both optional, and the record does not tie either of them to the
    // driver.
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> username;
    std::optional<std::string> passwordKeychainRef;
    std::optional<std::string> passwordKeychainRefFallback;
    std::optional<std::string> database;
    std::optional<std::string> sslmode;
    std::optional<std::string> filePath;
    std::vector<std::string> tags;
    std::optional<std::string> color;
    std::optional<std::string> environment;
    std::optional<DatabaseSshTunnel> sshTunnel;
    // Absent is not the same as `off`: it means that the connection names no mode of its own.
    std::optional<DatabaseSafeMode> safeMode;
    std::optional<std::uint32_t> maxConnections;
    std::vector<std::string> linkedSqlFolders;
    // Both times are texts and may be missing from a stored record, in which case they stay empty.
    std::string createdAt;
    std::string updatedAt;
    friend bool operator==(const DatabaseConnection&, const DatabaseConnection&) = default;
};

// A node position of a saved entity-relationship diagram.
struct ErNodePosition {
    std::string id;
    // Equality compares the coordinates exactly, so a position that differs only by rounding
    // counts as changed.
    double x = 0;
    double y = 0;
    friend bool operator==(const ErNodePosition&, const ErNodePosition&) = default;
};

using ErLayouts = record::OrderedMap<std::vector<ErNodePosition>>;

// The texts the enumerations are written as ("postgres", "confirm-destructive").
std::string_view driver_text(DbDriver d);
// Like driver_text, returns a view into a static table, so the result stays valid for the whole
// run of the program.
std::string_view safe_mode_text(DatabaseSafeMode m);

// Answers withhold the encrypted password copies of connections and tunnels,
// so an update that sends a connection back without them keeps the stored
// copies: matched by connection id, and only while the copy's credential-store
// reference is unchanged.
void keep_withheld_secrets(std::vector<DatabaseConnection>& incoming, const std::vector<DatabaseConnection>& stored);

}  // namespace kestrova::settings

namespace kestrova::record {

// The order must follow the enumeration. Inserting a name in the middle without moving the
// enumerator gives each later driver the wrong text.
template <>
struct EnumSchema<settings::DbDriver> {
    static constexpr std::array<std::string_view, 6> names = {"mysql",  "mariadb", "postgres",
                                                              "sqlite", "mongo",   "redis"};
};

// The texts use hyphens where the enumerators use underscores: confirm_destructive has the value
// 2, and names[2] is "confirm-destructive".
template <>
struct EnumSchema<settings::DatabaseSafeMode> {
    static constexpr std::array<std::string_view, 4> names = {"read-only", "strict", "confirm-destructive", "off"};
};

template <>
struct Schema<settings::DatabaseSshTunnel> {
    using T = settings::DatabaseSshTunnel;
    // Differs from the C++ type name, so a message built from type_name speaks of
    // "SshTunnelConfig".
    static constexpr std::string_view type_name = "SshTunnelConfig";
    static constexpr auto fields = record::fields(
        field("host", &T::host, required), field("port", &T::port), field("user", &T::user, required),
        field("passwordKeychainRef", &T::passwordKeychainRef, no_default),
        field("passwordKeychainRefFallback", &T::passwordKeychainRefFallback, no_default, secret),
        field("keyPath", &T::keyPath, no_default),
        field("keyPassphraseKeychainRef", &T::keyPassphraseKeychainRef, no_default),
        field("keyPassphraseKeychainRefFallback", &T::keyPassphraseKeychainRefFallback, no_default, secret),
        field("remoteHost", &T::remoteHost, required), field("remotePort", &T::remotePort, required));
};

// Only id, name and driver are required. The secret flag sits on the password copy and not on its
// reference, so a client can still send the reference back unchanged.
template <>
struct Schema<settings::DatabaseConnection> {
    using C = settings::DatabaseConnection;
    static constexpr std::string_view type_name = "DatabaseConnection";
    static constexpr auto fields = record::fields(
        field("id", &C::id, required), field("name", &C::name, required), field("driver", &C::driver, required),
        field("host", &C::host, no_default), field("port", &C::port, no_default),
        field("username", &C::username, no_default), field("passwordKeychainRef", &C::passwordKeychainRef, no_default),
        field("passwordKeychainRefFallback", &C::passwordKeychainRefFallback, no_default, secret),
        field("database", &C::database, no_default), field("sslmode", &C::sslmode, no_default),
        field("filePath", &C::filePath, no_default), field("tags", &C::tags), field("color", &C::color, no_default),
        field("environment", &C::environment, no_default), field("sshTunnel", &C::sshTunnel, no_default),
        field("safeMode", &C::safeMode, no_default), field("maxConnections", &C::maxConnections),
        field("linkedSqlFolders", &C::linkedSqlFolders), field("createdAt", &C::createdAt),
        field("updatedAt", &C::updatedAt));
};

// All three keys are required, so a node with a missing coordinate is an error and is not placed
// at 0.
template <>
struct Schema<settings::ErNodePosition> {
    using E = settings::ErNodePosition;
    static constexpr std::string_view type_name = "ErNodePosition";
    static constexpr auto fields = record::fields(field("id", &E::id, required), field("x", &E::x, required),
                                                  field("y", &E::y, required));
};

}  // namespace kestrova::record
