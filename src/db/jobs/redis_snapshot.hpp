#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "db/error.hpp"
#include "settings/database.hpp"

namespace kestrova::db::jobs {

struct SnapshotWait {
    std::chrono::milliseconds poll{500};
    std::chrono::milliseconds limit{30'000};
};

// Asks the connection's Redis server for a background save (logged in with the
// stored password) and waits until its LASTSAVE moves; answers that new
// LASTSAVE. Blocking: run it on the blocking pool.
std::expected<std::int64_t, DbError> take_redis_snapshot(const settings::DatabaseConnection& connection,
                                                         const std::optional<std::string>& password,
                                                         SnapshotWait wait = {});

// The manifest that tells the user where the snapshot is: pretty JSON.
std::string redis_manifest(std::int64_t lastsave);

}  // namespace kestrova::db::jobs
