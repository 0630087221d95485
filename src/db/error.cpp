#include "db/error.hpp"

#include <string_view>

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

std::string DbError::display() const {
    if (kind == Kind::NotImplemented) return std::string(prefix(kind));
    return std::string(prefix(kind)) + text;
}

}  // namespace kestrova::db
