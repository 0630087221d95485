/*
 * Copies single-column foreign keys onto their columns, for readers to call once a table's columns
 * and keys are filled.
 */
#include "db/schema/model.hpp"

#include <algorithm>

#include "record/engine.hpp"

namespace kestrova::db::introspect {

void link_single_column_keys(TableSchema& table) {
    for (auto& column : table.columns) {
        if (column.foreignKey) continue;
        // A key over (a, b) has size 2 and never matches, so it stays only in the table's list.
        auto key = std::ranges::find_if(table.foreignKeys, [&](const ForeignKeySchema& fk) {
            return fk.columns.size() == 1 && fk.columns.front() == column.name;
        });
        // Only the first match counts; later keys are not tried.
        if (key == table.foreignKeys.end() || key->referencedColumns.empty()) continue;
        column.foreignKey = ColumnForeignKey{key->referencedSchema, key->referencedTable,
                                             key->referencedColumns.front()};
    }
}

}  // namespace kestrova::db::introspect

KESTROVA_RECORD_WRITER(kestrova::db::introspect::SchemaDocument)
KESTROVA_RECORD_WRITER(kestrova::db::introspect::ColumnSchema)
KESTROVA_RECORD_WRITER(kestrova::db::introspect::ColumnForeignKey)
