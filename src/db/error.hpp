#pragma once

#include <string>

namespace kestrova::db {

// The one error of the database layer and of the secret store. Each kind shows
// a fixed prefix before the text it carries.
struct DbError {
    enum class Kind {
        NotFound,
        Driver,
        SshTunnel,
        Credential,
        InvalidInput,
        SafeMode,
        Io,
        Serialization,
        NotImplemented,
    };

    Kind kind = Kind::Driver;
    std::string text;

    static DbError credential(std::string text) { return {Kind::Credential, std::move(text)}; }

    // "credential storage error: " and the text, and so on; "not implemented" alone.
    std::string display() const;
};

}  // namespace kestrova::db
