#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "settings/database.hpp"

// Splits an SQL text into its statements by the lexical rules of one engine
// (quotes, comments, dollar bodies, BEGIN … END bodies of routines) and tells
// what each statement does. It is a splitter and classifier, not a grammar:
// a statement it accepts may still be refused by the server.
namespace kestrova::db::query::sql_parse {

enum class Dialect { mysql, postgres, sqlite, generic };

// MySQL and MariaDB share one dialect; engines without SQL get the generic one.
Dialect dialect_for(settings::DbDriver driver);

// What a statement does, as the safe modes need to know it.
enum class StatementKind {
    read,   // SELECT, SHOW, plain EXPLAIN, …
    write,  // INSERT, UPDATE, DELETE, COPY, …
    ddl,    // CREATE, ALTER, DROP, TRUNCATE, GRANT, …
    other,  // transactions, SET, USE, maintenance, …
};

struct Statement {
    std::string text;  // as typed, from its first token to its last, without the separating ";"
    StatementKind kind = StatementKind::other;
    std::string verb;        // the leading keyword in lower case ("select", "with", "(")
    std::string object;      // CREATE, ALTER and DROP: the kind of object named ("table", "view", …)
    bool has_where = false;  // a WHERE outside every parenthesis
};

// The statements in text order; an empty or blank text (or only ";" and
// comments) gives none. Refused texts give the invalid-input error
// "parse error: …" naming the line and column.
std::expected<std::vector<Statement>, DbError> parse_statements(Dialect dialect, std::string_view text);

}  // namespace kestrova::db::query::sql_parse
