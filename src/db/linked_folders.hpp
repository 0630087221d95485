#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "db/error.hpp"

// The ".sql" files directly inside a folder linked to a saved connection.
namespace kestrova::db {

struct SqlFileEntry {
    std::string name;
    std::string path;  // the folder text joined with the name, "\" written as "/"
    std::uint64_t sizeBytes = 0;
};

// Regular files whose name ends in ".sql" (ASCII case ignored), one level
// only, links never followed, sorted by name bytes. A folder that is missing or
// not a folder is an empty list; a listing that fails is an io error with the
// system's message. Blocks: call it on the blocking pool.
std::expected<std::vector<SqlFileEntry>, DbError> scan_sql_folder(const std::string& folder);

}  // namespace kestrova::db
