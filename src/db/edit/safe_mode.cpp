#include "db/edit/safe_mode.hpp"

namespace kestrova::db::edit {

namespace {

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
    if (environment && is_production(*environment) && mode != settings::DatabaseSafeMode::read_only)
        return settings::DatabaseSafeMode::strict;
    return mode;
}

StatementClass classify_planned_statement(settings::DbDriver, const PreviewStatement&) { return StatementClass::write; }

SafeModeCheck check_safe_mode(settings::DatabaseSafeMode mode, const std::vector<StatementClass>& classes) {
    std::vector<std::string> reasons;
    for (const auto c : classes) {
        switch (mode) {
        case settings::DatabaseSafeMode::off: break;
        case settings::DatabaseSafeMode::read_only:
            if (c != StatementClass::read) return Rejected{};
            break;
        case settings::DatabaseSafeMode::strict:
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
