/*
 * Refuses requests holding anything but updates, and places the record writers for the preview and
 * the result.
 */
#include "db/edit/records.hpp"

#include "db/edit_op.hpp"
#include "record/engine.hpp"

namespace kestrova::db::edit {

std::expected<void, DbError> refuse_inserts_and_deletes(const std::vector<EditOp>& ops, std::string_view engine) {
    // The first op that is no update decides; an empty list passes.
    for (const auto& op : ops)
        if (op.kind != EditKind::update)
            return std::unexpected(
                DbError::invalid_input("insert/delete via DataGrid not supported on " + std::string(engine)));
    return {};
}

}  // namespace kestrova::db::edit

KESTROVA_RECORD_WRITER(kestrova::db::edit::EditPreview)
KESTROVA_RECORD_WRITER(kestrova::db::edit::EditResult)
