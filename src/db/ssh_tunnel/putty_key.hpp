#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/error.hpp"

// A small reader of PuTTY private-key files (.ppk, versions 2 and 3) that
// hands the key on in the OpenSSH format, which the SSH library reads. RSA,
// Ed25519 and ECDSA keys; unencrypted or aes256-cbc with the file's MAC checked.
namespace kestrova::db::ssh_tunnel {

bool is_putty_key(std::string_view text);

// The key as an unencrypted "OPENSSH PRIVATE KEY" text, or why not ("ppk: "
// and the reason, SSH-tunnel kind).
std::expected<std::string, DbError> putty_key_to_openssh(std::string_view text,
                                                         const std::optional<std::string>& passphrase);

}  // namespace kestrova::db::ssh_tunnel
