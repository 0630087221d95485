#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

// Private keys in every format a database tunnel reads, made once per test
// program with ssh-keygen and puttygen, each without and with a passphrase.
namespace kestrova::db::ssh_tunnel::test_keys {

inline const std::string passphrase = "kestrova key passphrase";

struct KeyFile {
    std::string name;  // format and type, for messages
    std::filesystem::path path;
    std::filesystem::path public_key;  // OpenSSH one-line form
    bool encrypted = false;
};

// Empty when the tools are missing.
const std::vector<KeyFile>& all();

}  // namespace kestrova::db::ssh_tunnel::test_keys
