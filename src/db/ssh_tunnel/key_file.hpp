#pragma once

#include <expected>
#include <optional>
#include <string>

#include "db/ssh_tunnel/ssh_session.hpp"

namespace kestrova::db::ssh_tunnel {

// Reads a private-key file whole as UTF-8 text and decodes it with the
// passphrase: OpenSSH, PKCS#8, PKCS#1 RSA (also with the legacy PEM
// encryption), SEC1 EC and PuTTY .ppk (versions 2 and 3). Blocking. An
// encrypted key without the right passphrase is an error; nothing ever
// prompts for one. Failures are SSH-tunnel kind.
std::expected<KeyPtr, DbError> read_key_file(const std::string& path, const std::optional<std::string>& passphrase);

// The decoded key from the file's text; the same formats.
std::expected<KeyPtr, DbError> decode_private_key(const std::string& text,
                                                  const std::optional<std::string>& passphrase);

}  // namespace kestrova::db::ssh_tunnel
