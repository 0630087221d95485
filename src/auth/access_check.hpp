#pragma once

#include <memory>
#include <string>

#include "http/router.hpp"

namespace kestrova::settings {
class SettingsHandle;
}

namespace kestrova::auth {

// The access check in front of every protected route and the /fw/ routes.
// With an access key and a session secret configured, the request needs a
// valid session cookie; with no access key, only loopback peers that name
// this machine in Host pass, since anyone on the network could reach the
// default bind otherwise. A key without a secret (a hand-edited file) lets
// no one in. Refusals are 401 {"error": "Unauthorized"}, before the body is read.
// `listen_host` is the host the server listens on, as configured; Host may name it.
http::Layer require_session(std::shared_ptr<settings::SettingsHandle> settings, std::string listen_host);

}  // namespace kestrova::auth
