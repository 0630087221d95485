/*
 * Loads a private key from disk for the SSH login, converting PuTTY keys to OpenSSH text so that
 * the SSH module's import handles every format.
 */
#include "db/ssh_tunnel/key_file.hpp"

#include <cstring>
#include <fstream>
#include <sstream>

#include "db/ssh_tunnel/putty_key.hpp"
#include "db/ssh_tunnel/ssh_module.hpp"
#include "util/utf8.hpp"

namespace kestrova::db::ssh_tunnel {

namespace {

std::expected<KeyPtr, DbError> import_text(const std::string& text, const char* passphrase) {
    auto module = ssh_module();
    if (!module) return std::unexpected(std::move(module.error()));
    return (*module)->import_key(text, passphrase);
}

}  // namespace

std::expected<KeyPtr, DbError> decode_private_key(const std::string& text,
                                                  const std::optional<std::string>& passphrase) {
    if (is_putty_key(text)) {
        auto converted = putty_key_to_openssh(text, passphrase);
        if (!converted) return std::unexpected(converted.error());
        // The passphrase was used up by the conversion, so the converted text is imported without
        // one.
        return import_text(*converted, nullptr);
    }
    // A null pointer keeps "no passphrase" distinct from an empty one.
    return import_text(text, passphrase ? passphrase->c_str() : nullptr);
}

std::expected<KeyPtr, DbError> read_key_file(const std::string& path, const std::optional<std::string>& passphrase) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(DbError::ssh_tunnel(path + ": " + std::strerror(errno)));
    std::ostringstream text;
    text << in.rdbuf();
    // The check is on the input stream because inserting an empty file sets failbit on text; such
    // a file goes on as an empty string and is left to the decoder.
    if (in.bad()) return std::unexpected(DbError::ssh_tunnel(path + ": read failed"));
    std::string contents = std::move(text).str();
    if (!utf8::is_valid(contents)) return std::unexpected(DbError::ssh_tunnel("stream did not contain valid UTF-8"));
    return decode_private_key(contents, passphrase);
}

}  // namespace kestrova::db::ssh_tunnel
