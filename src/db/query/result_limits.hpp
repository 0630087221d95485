#pragma once

#include <cstdint>

namespace kestrova::db::query::sql {

// What one request may hold in memory over all its result sets; beyond it the
// request fails with a clear error instead of exhausting the process.
struct ResultLimits {
    std::uint64_t max_rows = 1'000'000;
    std::uint64_t max_bytes = 512ull * 1024 * 1024;
};

}  // namespace kestrova::db::query::sql
