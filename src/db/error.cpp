#include "db/error.hpp"

#include <string_view>

#include "record/read_error.hpp"
#include "util/os_error.hpp"

namespace kestrova::db {

namespace {

std::string_view prefix(DbError::Kind kind) {
    switch (kind) {
        case DbError::Kind::NotFound: return "connection not found: ";
        case DbError::Kind::Driver: return "driver error: ";
        case DbError::Kind::SshTunnel: return "ssh tunnel error: ";
        case DbError::Kind::Credential: return "credential storage error: ";
        case DbError::Kind::InvalidInput: return "invalid input: ";
        case DbError::Kind::SafeMode: return "safe mode policy: ";
        case DbError::Kind::Io: return "io error: ";
        case DbError::Kind::Serialization: return "serialization error: ";
        case DbError::Kind::NotImplemented: return "not implemented";
    }
    return "";
}

}  // namespace

DbError DbError::io(const std::error_code& error) {
    // System errors read like every other operating-system error of the server.
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return {Kind::Io, util::os_error_text(error.value())};
    return {Kind::Io, error.message()};
}

DbError DbError::serialization(const record::ReadError& error) { return {Kind::Serialization, error.message()}; }

int DbError::http_status() const {
    switch (kind) {
        case Kind::NotFound: return 404;
        case Kind::InvalidInput: return 400;
        case Kind::SafeMode: return 403;
        case Kind::NotImplemented: return 501;
        default: return 500;
    }
}

std::string DbError::display() const {
    if (kind == Kind::NotImplemented) return std::string(prefix(kind));
    return std::string(prefix(kind)) + text;
}

}  // namespace kestrova::db
