/*
 * Sends session creation and key release through the function table of the SSH module, which is
 * fetched on each call, so these callers need not link libssh themselves. A load failure travels
 * back as an error value.
 */
#include "db/ssh_tunnel/ssh_session.hpp"

#include "db/ssh_tunnel/ssh_module.hpp"

namespace kestrova::db::ssh_tunnel {

std::expected<const SshModule*, DbError> ssh_module() {
    auto module = platform::load_module<SshModule>();
    if (!module) return std::unexpected(DbError::ssh_tunnel(module.error().message()));
    return *module;
}

std::expected<std::unique_ptr<SshSession>, ConnectError> SshSession::connect(const ConnectTarget& target,
                                                                             std::shared_ptr<StopSignal> stop) {
    auto module = ssh_module();
    // A load failure is not a timeout, so timed_out is false and only the message is kept.
    if (!module) return std::unexpected(ConnectError{false, std::move(module.error().text)});
    return (*module)->connect(target, std::move(stop));
}

// A key exists only once the module is loaded.
void KeyFree::operator()(ssh_key_struct* key) const { (*ssh_module())->free_key(key); }

}  // namespace kestrova::db::ssh_tunnel
