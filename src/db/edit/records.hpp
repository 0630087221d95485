#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/edit_op.hpp"
#include "db/error.hpp"
#include "record/raw_json.hpp"
#include "record/schema.hpp"

// The plan and the result of a table edit request, in their answered forms.
namespace kestrova::db::edit {

// The engines whose grid edits only update: any insert or delete refuses the whole request.
std::expected<void, DbError> refuse_inserts_and_deletes(const std::vector<EditOp>& ops, std::string_view engine);

// How the rows of a request are found.
enum class EditStrategy { primary_key, rowid, replace_all_columns, all_columns_where, mongo_id_set, redis_type };

// One planned statement or command with the values it binds, in placeholder order.
struct PreviewStatement {
    std::string sql;
    std::vector<record::RawJson> params;
};

struct EditPreview {
    EditStrategy strategy = EditStrategy::primary_key;
    std::vector<PreviewStatement> statements;
    std::optional<std::string> warning;
};

struct EditOutcome {
    std::uint64_t index = 0;
    std::uint64_t rowsAffected = 0;
    std::optional<std::string> error;
};

struct EditResult {
    EditStrategy strategy = EditStrategy::primary_key;
    std::vector<EditOutcome> outcomes;
    std::uint64_t totalRowsAffected = 0;
};

}  // namespace kestrova::db::edit

namespace kestrova::record {

template <>
struct EnumSchema<db::edit::EditStrategy> {
    static constexpr std::array<std::string_view, 6> names = {
        "primary-key", "rowid", "replace-all-columns", "all-columns-where", "mongo-id-set", "redis-type"};
};

template <>
struct Schema<db::edit::PreviewStatement> {
    using R = db::edit::PreviewStatement;
    static constexpr std::string_view type_name = "PreviewStatement";
    static constexpr auto fields = record::fields(field("sql", &R::sql), field("params", &R::params));
};

template <>
struct Schema<db::edit::EditPreview> {
    using R = db::edit::EditPreview;
    static constexpr std::string_view type_name = "EditPreview";
    static constexpr auto fields = record::fields(field("strategy", &R::strategy), field("statements", &R::statements),
                                                  field("warning", &R::warning));
};

template <>
struct Schema<db::edit::EditOutcome> {
    using R = db::edit::EditOutcome;
    static constexpr std::string_view type_name = "EditOutcome";
    static constexpr auto fields = record::fields(field("index", &R::index), field("rowsAffected", &R::rowsAffected),
                                                  field("error", &R::error));
};

template <>
struct Schema<db::edit::EditResult> {
    using R = db::edit::EditResult;
    static constexpr std::string_view type_name = "EditResult";
    static constexpr auto fields = record::fields(field("strategy", &R::strategy), field("outcomes", &R::outcomes),
                                                  field("totalRowsAffected", &R::totalRowsAffected));
};

}  // namespace kestrova::record
