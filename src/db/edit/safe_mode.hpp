#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/edit/records.hpp"
#include "settings/database.hpp"

// Whether planned edits may run under a connection's safe mode.
namespace kestrova::db::edit {

enum class StatementClass { read, write, ddl, unbounded_write, destructive, other };

inline constexpr std::string_view strict_reason = "Strict mode: writes require confirmation";
inline constexpr std::string_view destructive_reason =
    "ConfirmDestructive: destructive statement requires confirmation";

// The connection's own mode, else the settings default; a production
// environment ("production" or "prod", any case) raises every mode but
// read-only to strict. No connection: the default.
settings::DatabaseSafeMode effective_safe_mode(const std::optional<settings::DatabaseSafeMode>& connection_mode,
                                               const std::optional<std::string>& environment,
                                               settings::DatabaseSafeMode default_mode);

// A planned statement's class, by the first statement the query routes'
// parser finds in its text. Document and key commands are writes; a text that
// does not parse, or holds no statement, is other.
StatementClass classify_planned_statement(settings::DbDriver driver, const PreviewStatement& statement);

struct Rejected {};
using SafeModeCheck = std::variant<Rejected, std::vector<std::string>>;

// Read-only rejects the first statement that is not a read; strict asks for
// every write; confirm-destructive for unbounded writes and destructive ones;
// off lets everything run. Reasons come one per statement, in order.
SafeModeCheck check_safe_mode(settings::DatabaseSafeMode mode, const std::vector<StatementClass>& classes);

}  // namespace kestrova::db::edit
