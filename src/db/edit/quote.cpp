/*
 * Quotes identifiers for SQL text and splits a table text into schema and table, so that each part
 * is quoted on its own.
 */
#include "db/edit/quote.hpp"

namespace kestrova::db::edit {

std::string quote_ident(settings::DbDriver driver, std::string_view name) {
    const bool backtick = driver == settings::DbDriver::mysql || driver == settings::DbDriver::mariadb;
    const char quote = backtick ? '`' : '"';
    std::string out(1, quote);
    for (char c : name) {
        // With double quotes, a"b becomes "a""b".
        if (c == quote) out.push_back(quote);
        out.push_back(c);
    }
    out.push_back(quote);
    return out;
}

TableName split_table_name(std::string_view text) {
    const auto dot = text.find('.');
    if (dot == std::string_view::npos) return {std::nullopt, std::string(text)};
    return {std::string(text.substr(0, dot)), std::string(text.substr(dot + 1))};
}

std::string quote_table(settings::DbDriver driver, std::string_view text) {
    // Splitting comes before quoting: with double quotes, a.b.c becomes "a"."b.c".
    const auto name = split_table_name(text);
    if (!name.schema) return quote_ident(driver, name.table);
    return quote_ident(driver, *name.schema) + "." + quote_ident(driver, name.table);
}

}  // namespace kestrova::db::edit
