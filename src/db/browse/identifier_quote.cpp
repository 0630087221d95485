/*
 * Builds quoted SQL names: quote_qualified splits a table text into schema and table, then has
 * quote_ident quote each part by itself, so the joining dot stays outside the quotes.
 */
#include "db/browse/identifier_quote.hpp"

namespace kestrova::db::browse {

std::string quote_ident(settings::DbDriver driver, std::string_view identifier) {
    const bool backtick = driver == settings::DbDriver::mysql || driver == settings::DbDriver::mariadb;
    const char quote = backtick ? '`' : '"';
    std::string quoted;
    quoted.reserve(identifier.size() + 2);
    quoted.push_back(quote);
    for (char c : identifier) {
        // Doubling keeps the quote character from ending the name early: on Postgres a"b becomes
        // "a""b".
        if (c == quote) quoted.push_back(quote);
        quoted.push_back(c);
    }
    quoted.push_back(quote);
    return quoted;
}

TableName split_table_name(std::string_view table) {
    const auto dot = table.find('.');
    if (dot == std::string_view::npos) return {std::nullopt, std::string(table)};
    return {std::string(table.substr(0, dot)), std::string(table.substr(dot + 1))};
}

std::string quote_qualified(settings::DbDriver driver, std::string_view table) {
    const auto name = split_table_name(table);
    // Without a dot no schema is written, and the server resolves the name itself.
    if (!name.schema) return quote_ident(driver, name.table);
    return quote_ident(driver, *name.schema) + "." + quote_ident(driver, name.table);
}

}  // namespace kestrova::db::browse
