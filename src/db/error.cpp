/*
 * Turns a DbError into what a caller sees: display gives its message and http_status its response
 * code, both chosen by kind alone. The two factories here fill the text from a system error code
 * or from the JSON reader's error, so the prefix is added only when the error is displayed.
 */
#include "db/error.hpp"

#include <string_view>

#include "record/read_error.hpp"
#include "util/os_error.hpp"

namespace kestrova::db {

namespace {

std::string_view prefix(DbError::Kind kind) {
    switch (kind) {
    case DbError::Kind::not_found: return "connection not found: ";
    case DbError::Kind::driver: return "driver error: ";
    case DbError::Kind::ssh_tunnel: return "ssh tunnel error: ";
    case DbError::Kind::credential: return "credential storage error: ";
    case DbError::Kind::invalid_input: return "invalid input: ";
    case DbError::Kind::safe_mode: return "safe mode policy: ";
    case DbError::Kind::io: return "io error: ";
    case DbError::Kind::serialization: return "serialization error: ";
    case DbError::Kind::not_implemented: return "not implemented";
    }
    // Reached only by a value outside the enumerators; with no default above, compilers can warn
    // when a new kind lacks a case.
    return "";
}

}  // namespace

DbError DbError::io(const std::error_code& error) {
    // System errors read like every other operating-system error of the server.
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return {Kind::io, util::os_error_text(error.value())};
    // Codes of other categories are not operating-system numbers, so the category words its own
    // message.
    return {Kind::io, error.message()};
}

DbError DbError::serialization(const record::ReadError& error) { return {Kind::serialization, error.message()}; }

int DbError::http_status() const {
    switch (kind) {
    case Kind::not_found: return 404;
    case Kind::invalid_input: return 400;
    case Kind::safe_mode: return 403;
    case Kind::not_implemented: return 501;
    default: return 500;
    }
}

std::string DbError::display() const {
    if (kind == Kind::not_implemented) return std::string(prefix(kind));
    return std::string(prefix(kind)) + text;
}

}  // namespace kestrova::db
