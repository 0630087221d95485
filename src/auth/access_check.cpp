/*
 * Builds a layer that decides, for each request, whether it may reach the next handler. It reads
 * the settings anew each time, reduces them to one of three access modes, and passes() judges the
 * request by that mode.
 */
#include "auth/access_check.hpp"

#include "auth/request_origin.hpp"
#include "auth/session_cookie.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"

namespace kestrova::auth {

namespace {

enum class Access { local_only, cookie_needed, nobody };

bool passes(const http::Request& req, const std::string& listen_host, Access access, const std::string& secret) {
    switch (access) {
    case Access::local_only:
        return req.peer.loopback && host_names_this_machine(req.header("host").value_or(""), listen_host);
    case Access::cookie_needed: return verify_session_cookie(request_cookie_text(req), secret);
    case Access::nobody: return false;
    }
    return false;
}

}  // namespace

http::Layer require_session(std::shared_ptr<settings::SettingsHandle> settings, std::string listen_host) {
    // The coroutine reaches settings and listen_host through the lambda object, so the layer must
    // outlive every request still running in it.
    return [settings, listen_host](http::Request& req, const http::Handler& next) -> Task<http::Response> {
        Access access = Access::local_only;
        std::string secret;
        {
            auto doc = co_await settings->read();
            if (doc->accessKeyHash && doc->sessionSecret) {
                access = Access::cookie_needed;
                // Copied, since doc is gone once this block ends.
                secret = *doc->sessionSecret;
            } else if (doc->accessKeyHash) {
                access = Access::nobody;
            }
        }
        if (!passes(req, listen_host, access, secret)) co_return http::error(401, "Unauthorized");
        co_return co_await next(req);
    };
}

}  // namespace kestrova::auth
