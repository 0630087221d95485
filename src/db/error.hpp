#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace kestrova::record {
struct ReadError;
}

namespace kestrova::db {

// The one error of the database layer and of the secret store. Each kind shows
// a fixed prefix before the text it carries and answers a fixed HTTP status.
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

    static DbError not_found(std::string text) { return {Kind::NotFound, std::move(text)}; }
    static DbError driver(std::string text) { return {Kind::Driver, std::move(text)}; }
    static DbError ssh_tunnel(std::string text) { return {Kind::SshTunnel, std::move(text)}; }
    static DbError credential(std::string text) { return {Kind::Credential, std::move(text)}; }
    static DbError invalid_input(std::string text) { return {Kind::InvalidInput, std::move(text)}; }
    static DbError safe_mode(std::string text) { return {Kind::SafeMode, std::move(text)}; }
    static DbError not_implemented() { return {Kind::NotImplemented, {}}; }
    // Carries the operating system's own message of `error`.
    static DbError io(const std::error_code& error);
    // Carries the JSON reader's message, with line and column when it has them.
    static DbError serialization(const record::ReadError& error);

    // "credential storage error: " and the text, and so on; "not implemented" alone.
    std::string display() const;
    // 404, 500, 400, 403 or 501 by kind.
    int http_status() const;
};

}  // namespace kestrova::db
