#include "auth/access_check.hpp"

#include "app/app_state.hpp"
#include "auth/request_origin.hpp"

namespace kestrova::auth {

http::Layer require_session(std::shared_ptr<AppState> state) {
    return [state](http::Request& req, const http::Handler& next) -> Task<http::Response> {
        auto host = req.header("host").value_or("");
        if (!req.peer.loopback || !host_names_this_machine(host, state->listen_host))
            co_return http::error(401, "Unauthorized");
        co_return co_await next(req);
    };
}

}  // namespace kestrova::auth
