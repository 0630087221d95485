#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "db/error.hpp"
#include "db/ssh_tunnel/forward_loop.hpp"
#include "db/ssh_tunnel/ssh_session.hpp"
#include "platform/module.hpp"

// The SSH module: the code of ours that speaks libssh (sessions and key
// import, db/ssh_tunnel/libssh_session.cpp; the forward loops,
// db/ssh_tunnel/libssh_forward.cpp), loaded when the first tunnel connects or
// key is read. libssh brings Kerberos and its own dependencies, which a start
// should not load.
namespace kestrova::db::ssh_tunnel {

struct SshModule {
    static constexpr platform::ModuleSpec module{"ssh", "the SSH client (libssh)", "libssh-4"};

    std::expected<std::unique_ptr<SshSession>, ConnectError> (*connect)(const ConnectTarget& target,
                                                                        std::shared_ptr<StopSignal> stop);
    // A private key from OpenSSH, PKCS#8, PKCS#1 or SEC1 text; never prompts.
    std::expected<KeyPtr, DbError> (*import_key)(const std::string& text, const char* passphrase);
    void (*free_key)(ssh_key_struct* key);
    ForwardEnd (*run_local_forward)(SshSession& session, int listener, const std::string& host, std::uint16_t port,
                                    StopSignal& stop);
    ForwardEnd (*run_remote_forward)(SshSession& session, std::uint16_t local_port, StopSignal& stop);
};

// The loaded module, or why it could not be loaded (SSH-tunnel kind).
std::expected<const SshModule*, DbError> ssh_module();

}  // namespace kestrova::db::ssh_tunnel
