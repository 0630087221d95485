#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "db/connection_options.hpp"
#include "db/driver/pool.hpp"
#include "settings/database.hpp"

namespace kestrova::db::driver {

// What an engine's connect is given: the saved record, the password in clear
// (none: the driver gets no password), the address to dial and the pool size.
struct ConnectTarget {
    const settings::DatabaseConnection& record;
    const std::optional<std::string>& password;
    Endpoint endpoint;
    PoolSettings pool;
};

// How long a close waits for lent connections before it leaves them to end on return.
inline constexpr std::chrono::seconds default_close_wait{30};

}  // namespace kestrova::db::driver
