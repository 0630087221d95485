#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/error.hpp"

namespace kestrova::db::driver {
class MongoClient;
}

// Aggregation pipelines of the table browser, answered as grid rows.
namespace kestrova::db::edit {

struct AggregateRows {
    // Every top-level field name in order of first appearance.
    std::vector<std::string> columns;
    // One value per column; null where a document lacks the field.
    std::vector<std::vector<nlohmann::ordered_json>> rows;
};

inline constexpr std::size_t aggregate_row_limit = 1000;

// Whether a stage writes to a collection ($out, $merge).
bool writes_collection(const nlohmann::ordered_json& stage);

// Converts the stages and runs them on the collection; at most `limit`
// documents are read. Conversion faults are invalid input with the route's
// texts; server faults are driver errors, and so are rows of more than
// query::max_result_cells cells (after "aggregate: "). Blocks: call it on the
// blocking pool.
std::expected<AggregateRows, DbError> run_aggregation(driver::MongoClient& client, const std::string& database,
                                                      const std::string& collection,
                                                      const std::vector<nlohmann::ordered_json>& stages,
                                                      std::size_t limit = aggregate_row_limit);

// The stage conversion alone, run by the above before the server is asked.
std::expected<void, DbError> check_pipeline(const std::vector<nlohmann::ordered_json>& stages);

}  // namespace kestrova::db::edit
