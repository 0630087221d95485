#pragma once

#include <string>

#include "http/body.hpp"
#include "http/response.hpp"
#include "http/router.hpp"

namespace kestrova::test {

// A handler that reads the whole body and answers "got <size>".
inline http::Handler echo_body() {
    return [](http::Request& req) -> Task<http::Response> {
        auto body = co_await http::read_body(req);
        if (!body) co_return body.error();
        co_return http::text(200, "got " + std::to_string(body->size()));
    };
}

}  // namespace kestrova::test
