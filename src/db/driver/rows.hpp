#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

// Rows of a read statement as the SQL drivers hand them over, before any
// conversion to JSON: each engine fills the parts it has.
namespace kestrova::db::driver {

// A bound statement parameter. Postgres sends text untyped, so the server
// reads it as the type of what it is compared with.
using Param = std::variant<std::int64_t, double, std::string>;

struct Blob {
    std::string bytes;
};

// NULL; an integer (unsigned for MySQL's unsigned columns); a double; the
// value's text (Postgres: its text form; MySQL: its bytes); an SQLite BLOB.
using Cell = std::variant<std::monostate, std::int64_t, std::uint64_t, double, std::string, Blob>;

struct Column {
    std::string name;
    std::uint32_t type = 0;     // Postgres type oid; MySQL field type
    std::uint32_t flags = 0;    // MySQL column flags
    std::uint32_t charset = 0;  // MySQL character set number (63: binary)
    std::uint64_t length = 0;   // MySQL column length (the width of a BIT column)
};

struct Rows {
    std::vector<Column> columns;
    std::vector<std::vector<Cell>> rows;
};

}  // namespace kestrova::db::driver
