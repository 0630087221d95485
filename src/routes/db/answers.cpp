/*
 * Defines the record writers for the database answers and builds the row-chunk message by hand.
 * The writers follow the Schema specializations in the headers, so a new answer type needs both a
 * Schema and a line here. Types that appear just inside another answer, such as CliToolAnswer,
 * have no line of their own.
 */
#include "routes/db/answers.hpp"

#include "db/favorites/entry.hpp"
#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(kestrova::routes::db::ConnectionList)
KESTROVA_RECORD_WRITER(kestrova::routes::db::OkAnswer)
KESTROVA_RECORD_WRITER(kestrova::routes::db::JobStartedAnswer)
KESTROVA_RECORD_WRITER(kestrova::routes::db::JobListAnswer)
KESTROVA_RECORD_WRITER(kestrova::routes::db::ConnectionTestPassed)
KESTROVA_RECORD_WRITER(kestrova::routes::db::ConnectionTestFailed)
KESTROVA_RECORD_WRITER(kestrova::routes::db::SessionOpenedAnswer)
KESTROVA_RECORD_WRITER(kestrova::routes::db::CliToolsAnswer)
KESTROVA_RECORD_WRITER(kestrova::routes::db::SafeModeRejection)
KESTROVA_RECORD_WRITER(kestrova::routes::db::ConfirmationRequired)
KESTROVA_RECORD_WRITER(kestrova::routes::db::EditPreviewAnswer)
KESTROVA_RECORD_WRITER(kestrova::routes::db::EditAppliedAnswer)
KESTROVA_RECORD_WRITER(kestrova::routes::db::AggregatePage)
KESTROVA_RECORD_WRITER(kestrova::routes::db::RedisKeyDeleted)
KESTROVA_RECORD_WRITER(std::vector<kestrova::db::SqlFileEntry>)
KESTROVA_RECORD_WRITER(std::vector<kestrova::db::favorites::FavoriteEntry>)
KESTROVA_RECORD_WRITER(kestrova::routes::db::QueryHistoryLine)
KESTROVA_RECORD_WRITER(kestrova::routes::db::QueryHistoryAnswer)
KESTROVA_RECORD_WRITER(kestrova::routes::db::QueryAnswer)
KESTROVA_RECORD_WRITER(kestrova::routes::db::QueryFailure)
KESTROVA_RECORD_WRITER(kestrova::routes::db::ImportSourcesAnswer)
KESTROVA_RECORD_WRITER(kestrova::routes::db::ImportedAnswer)
KESTROVA_RECORD_WRITER(kestrova::routes::db::PongMessage)
KESTROVA_RECORD_WRITER(kestrova::routes::db::QueryErrorMessage)
KESTROVA_RECORD_WRITER(kestrova::routes::db::ProgressMessage)
KESTROVA_RECORD_WRITER(kestrova::routes::db::CompleteMessage)
KESTROVA_RECORD_WRITER(kestrova::routes::db::JobSocketError)

namespace kestrova::routes::db {

// Splices columns and rows in unchanged, so both must already be valid JSON. Chunk 2 with ["id"]
// and [[1],[2]] gives {"type":"query-row-chunk","chunk":2,"columns":["id"],"rows":[[1],[2]]}.
std::string row_chunk_text(std::uint64_t chunk, std::string_view columns, std::string_view rows) {
    std::string out = R"({"type":"query-row-chunk","chunk":)";
    // The remaining fixed text takes 20 characters, which leaves 12 of the 32 for the chunk
    // number; a longer number may merely cost another allocation.
    out.reserve(out.size() + 32 + columns.size() + rows.size());
    out += std::to_string(chunk);
    out += R"(,"columns":)";
    out += columns;
    out += R"(,"rows":)";
    out += rows;
    out.push_back('}');
    return out;
}

}  // namespace kestrova::routes::db
