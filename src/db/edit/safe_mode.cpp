/*
 * Sorts planned edit statements into classes and decides from the connection's mode whether they
 * may run. A caller first settles the mode with effective_safe_mode, turns each statement into a
 * class with classify_planned_statement, and passes both to check_safe_mode. The answer is a
 * rejection or a list of reasons to confirm, where an empty list means nothing has to be asked.
 * The functions keep no state.
 */
#include "db/edit/safe_mode.hpp"

#include <algorithm>
#include <initializer_list>

#include "db/query/sql_parse.hpp"

namespace kestrova::db::edit {

namespace {

namespace sql_parse = query::sql_parse;

// The match is exact, and the lists below are lower case, so a word in capitals would not be
// found.
bool is_one_of(std::string_view word, std::initializer_list<std::string_view> list) {
    return std::ranges::find(list, word) != list.end();
}

// Whatever is not recognised ends as other. That class is not a read, so read-only rejects it and
// strict asks about it.
StatementClass class_of(const sql_parse::Statement& statement) {
    using Kind = sql_parse::StatementKind;
    const std::string_view verb = statement.verb;
    const std::string_view object = statement.object;
    switch (statement.kind) {
    case Kind::read:
        return is_one_of(verb, {"select", "with", "values", "table", "("}) ? StatementClass::read
                                                                           : StatementClass::other;
    case Kind::write:
        if (is_one_of(verb, {"insert", "replace"})) return StatementClass::write;
        // A WITH clause may lead an UPDATE or a DELETE.
        if (is_one_of(verb, {"update", "delete", "with"}))
            return statement.has_where ? StatementClass::write : StatementClass::unbounded_write;
        return StatementClass::other;
    case Kind::ddl:
        // Tested before the object lists, so truncate is destructive whatever its object is.
        if (verb == "truncate") return StatementClass::destructive;
        if (verb == "drop")
            return is_one_of(object, {"table", "view", "index", "schema", "database", "role", "sequence"})
                       ? StatementClass::destructive
                       : StatementClass::other;
        if (verb == "create" && is_one_of(object, {"table", "view", "index", "schema", "database"}))
            return StatementClass::ddl;
        if (verb == "alter" && object == "table") return StatementClass::ddl;
        return StatementClass::other;
    case Kind::other: return StatementClass::other;
    }
    return StatementClass::other;
}

// Folds ASCII letters and compares the whole text: "PROD" matches, "prod-eu" does not.
bool is_production(std::string_view environment) {
    std::string lower;
    for (char c : environment) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return lower == "production" || lower == "prod";
}

}  // namespace

settings::DatabaseSafeMode effective_safe_mode(const std::optional<settings::DatabaseSafeMode>& connection_mode,
                                               const std::optional<std::string>& environment,
                                               settings::DatabaseSafeMode default_mode) {
    const auto mode = connection_mode.value_or(default_mode);
    // Read-only is left out because strict would loosen it. Mode off with environment "Prod"
    // becomes strict.
    if (environment && is_production(*environment) && mode != settings::DatabaseSafeMode::read_only)
        return settings::DatabaseSafeMode::strict;
    return mode;
}

StatementClass classify_planned_statement(settings::DbDriver driver, const PreviewStatement& statement) {
    if (driver == settings::DbDriver::mongo || driver == settings::DbDriver::redis) return StatementClass::write;
    auto parsed = sql_parse::parse_statements(sql_parse::dialect_for(driver), statement.sql);
    if (!parsed || parsed->empty()) return StatementClass::other;
    return class_of(parsed->front());
}

SafeModeCheck check_safe_mode(settings::DatabaseSafeMode mode, const std::vector<StatementClass>& classes) {
    std::vector<std::string> reasons;
    for (const auto c : classes) {
        switch (mode) {
        case settings::DatabaseSafeMode::off: break;
        case settings::DatabaseSafeMode::read_only:
            // Returns at once and drops the rest of the list, since no confirmation can lift a
            // rejection.
            if (c != StatementClass::read) return Rejected{};
            break;
        case settings::DatabaseSafeMode::strict:
            // A read, a write and a ddl statement give two reasons here, with the same text twice.
            if (c != StatementClass::read) reasons.emplace_back(strict_reason);
            break;
        case settings::DatabaseSafeMode::confirm_destructive:
            if (c == StatementClass::unbounded_write || c == StatementClass::destructive)
                reasons.emplace_back(destructive_reason);
            break;
        }
    }
    return reasons;
}

}  // namespace kestrova::db::edit
