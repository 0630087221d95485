#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/driver/rows.hpp"

// One cell of a table page as the JSON value the grid shows. Byte data is
// shown as "[BLOB <n> bytes]"; a value of a type with no JSON kind of its own
// shows the server's text form, so that only SQL NULL becomes null (and the
// non-finite doubles, which JSON cannot hold).
//
// Each cell is appended to an answer's compact JSON text, byte for byte what
// dumping its JSON value would give.
namespace kestrova::db::browse {

// A Postgres cell: its type oid and its text form, nothing for NULL.
void append_pg_cell(std::string& out, std::uint32_t type, std::optional<std::string_view> text);

void append_mysql_cell(std::string& out, const driver::Column& column, const driver::Cell& cell);

void append_sqlite_cell(std::string& out, const driver::Cell& cell);

std::string blob_placeholder(std::size_t bytes);

// `value` as compact JSON text, texts that are not UTF-8 shown with
// replacement characters, as every answer writes them.
void append_json(std::string& out, const nlohmann::ordered_json& value);

}  // namespace kestrova::db::browse
