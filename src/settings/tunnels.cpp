/*
 * Applies the record engine's reader and writer macros to the tunnel settings, forwarded ports and
 * push subscriptions, whose schemas stand in the header.
 */
#include "settings/tunnels.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::settings::SshTunnelConfig)
KESTROVA_RECORD_WRITER(kestrova::settings::SshTunnelConfig)
KESTROVA_RECORD_READER(kestrova::settings::SshTunnelRule)
KESTROVA_RECORD_WRITER(kestrova::settings::SshTunnelRule)
KESTROVA_RECORD_READER(kestrova::settings::ForwardedPort)
KESTROVA_RECORD_WRITER(kestrova::settings::ForwardedPort)
KESTROVA_RECORD_READER(kestrova::settings::PushSubscription)
KESTROVA_RECORD_WRITER(kestrova::settings::PushSubscription)
