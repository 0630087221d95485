#include "db/ssh_tunnel/forward_loop.hpp"

#include <gtest/gtest.h>
#include <libssh/callbacks.h>

#include <string_view>
#include <thread>

#include "db/ssh_tunnel/jump_host.hpp"
#include "tunnel_fixture.hpp"

namespace kestrova::db::ssh_tunnel {
namespace {

using test_tunnels::big_payload;
using test_tunnels::JumpHostFixture;

// libssh logs through callbacks of the calling thread; this one counts the key
// exchanges the session starts after its first.
void count_rekeys(int, const char*, const char* message, void* counter) {
    if (std::string_view(message).find("triggered rekey") != std::string_view::npos) ++*static_cast<int*>(counter);
}

// A key exchange costs a round trip and public-key work at both ends: one
// started before every packet would leave a forward a fraction of its speed.
TEST(ForwardLoop, KeepsItsFirstKeyThroughALongTransfer) {
    JumpHostFixture jump;
    if (!jump.available()) GTEST_SKIP() << "sshd or the test account is missing";
    auto stop = std::make_shared<StopSignal>();
    auto session = connect_with_timeout(jump.env, jump.config(), stop);
    ASSERT_TRUE(session) << session.error().text;
    auto login = authenticate(jump.env, **session, jump.config());
    ASSERT_TRUE(login) << login.error().text;
    auto listener = listen_loopback(0);
    ASSERT_TRUE(listener);

    int rekeys = 0;
    std::thread forward([&] {
        ssh_set_log_level(SSH_LOG_PACKET);
        ssh_set_log_userdata(&rekeys);
        ssh_set_log_callback(count_rekeys);
        (void)run_local_forward(**session, listener->get(), "127.0.0.1", jump.echo.port(), *stop);
        ssh_set_log_callback(nullptr);
        ssh_set_log_level(SSH_LOG_NOLOG);
    });
    const auto payload = big_payload();
    const auto echoed = test::exchange(local_port_of(listener->get()), payload);
    stop->fire();
    forward.join();

    ASSERT_TRUE(echoed.has_value());
    EXPECT_TRUE(*echoed == payload) << "echoed " << echoed->size() << " of " << payload.size() << " bytes";
    EXPECT_EQ(rekeys, 0);
}

}  // namespace
}  // namespace kestrova::db::ssh_tunnel
