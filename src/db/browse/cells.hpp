#pragma once

#include <nlohmann/json.hpp>

#include "db/driver/rows.hpp"

// One cell of a table page as the JSON value the grid shows. Byte data is
// shown as "[BLOB <n> bytes]"; a value of a type with no JSON kind of its own
// shows the server's text form, so that only SQL NULL becomes null (and the
// non-finite doubles, which JSON cannot hold).
namespace kestrova::db::browse {

nlohmann::ordered_json pg_cell_to_json(const driver::Column& column, const driver::Cell& cell);
nlohmann::ordered_json mysql_cell_to_json(const driver::Column& column, const driver::Cell& cell);
nlohmann::ordered_json sqlite_cell_to_json(const driver::Cell& cell);

std::string blob_placeholder(std::size_t bytes);

}  // namespace kestrova::db::browse
