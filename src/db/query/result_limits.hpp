#pragma once

#include <cstdint>

namespace kestrova::db::query {

// The most cells (rows x columns) one table made of documents may hold:
// documents whose keys differ from one to the next make a column of every
// key, so the cells, nulls mostly, grow with the square of the documents.
inline constexpr std::uint64_t max_result_cells = 10'000'000;

}  // namespace kestrova::db::query

namespace kestrova::db::query::sql {

// What one request may hold in memory over all its result sets; beyond it the
// request fails with a clear error instead of exhausting the process.
struct ResultLimits {
    std::uint64_t max_rows = 1'000'000;
    std::uint64_t max_bytes = 512ull * 1024 * 1024;
};

}  // namespace kestrova::db::query::sql
