#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/error.hpp"
#include "db/import/discovered.hpp"

struct sqlite3;

// What the readers of other tools' connection stores share: the record an
// imported connection becomes, port texts, and the read-only store handle.
namespace kestrova::db::import {

using settings::DbDriver;

struct FoundFields {
    std::string name;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> username;
    std::optional<std::string> database;
};

// A new record with a fresh id, the tag "imported", no password reference and
// empty time stamps.
DiscoveredConnection discovered(ImportSource source, DbDriver driver, FoundFields fields);

// An optional "+" and decimal digits of a value from 0 to 65535.
std::optional<std::uint16_t> port_from_text(std::string_view text);

std::string ascii_lower(std::string_view text);

struct SqliteClose {
    void operator()(sqlite3* db) const;
};
using SqliteStore = std::unique_ptr<sqlite3, SqliteClose>;

// Opens a store read-only (never creating it) with a busy wait of 5 seconds;
// a failure is a driver error with SQLite's message alone.
std::expected<SqliteStore, DbError> open_store_read_only(const std::string& path);

}  // namespace kestrova::db::import
