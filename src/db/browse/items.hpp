#pragma once

#include <string>
#include <string_view>

// The data grid's sort keys and filter conditions, as read from its texts.
namespace kestrova::db::browse {

enum class SortDirection { Asc, Desc };

struct SortItem {
    std::string column;  // ASCII letters, digits, "_" and "." only; never empty
    SortDirection direction = SortDirection::Asc;

    friend bool operator==(const SortItem&, const SortItem&) = default;
};

enum class FilterOp {
    Eq,
    Ne,
    Lt,
    Lte,
    Gt,
    Gte,
    Like,
    NotLike,
    ILike,
    In,
    NotIn,
    IsNull,
    IsNotNull,
    Between,
    NotBetween,
    StartsWith,
    EndsWith,
    Contains,
    Regex,
};

// The variant's name ("Between"), as error texts show it.
std::string_view filter_op_name(FilterOp op);

struct FilterItem {
    std::string column;  // same character set as a sort column
    FilterOp op = FilterOp::Eq;
    std::string value;  // as written; lists and ranges are read by the clause builder

    friend bool operator==(const FilterItem&, const FilterItem&) = default;
};

// Whether `column` may name a sort or filter column: non-empty, ASCII letters, digits, "_" and ".".
bool is_safe_column(std::string_view column);

}  // namespace kestrova::db::browse
