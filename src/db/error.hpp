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
        not_found,
        driver,
        ssh_tunnel,
        credential,
        invalid_input,
        safe_mode,
        io,
        serialization,
        not_implemented,
    };

    Kind kind = Kind::driver;
    std::string text;

    static DbError not_found(std::string text) { return {Kind::not_found, std::move(text)}; }
    static DbError driver(std::string text) { return {Kind::driver, std::move(text)}; }
    static DbError ssh_tunnel(std::string text) { return {Kind::ssh_tunnel, std::move(text)}; }
    static DbError credential(std::string text) { return {Kind::credential, std::move(text)}; }
    static DbError invalid_input(std::string text) { return {Kind::invalid_input, std::move(text)}; }
    static DbError safe_mode(std::string text) { return {Kind::safe_mode, std::move(text)}; }
    static DbError not_implemented() { return {Kind::not_implemented, {}}; }
    // Carries the operating system's own message of `error`.
    static DbError io(const std::error_code& error);
    // Carries a message already written (a library's own, or a step and its cause).
    static DbError io_text(std::string text) { return {Kind::io, std::move(text)}; }
    // Carries the JSON reader's message, with line and column when it has them.
    static DbError serialization(const record::ReadError& error);

    // "credential storage error: " and the text, and so on; "not implemented" alone.
    std::string display() const;
    // 404, 500, 400, 403 or 501 by kind.
    int http_status() const;
};

}  // namespace kestrova::db
