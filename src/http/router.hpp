#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.hpp"
#include "http/response.hpp"

namespace kestrova::http {

using Handler = std::function<Task<Response>(Request&)>;
// A layer sees the request first and decides whether to call the rest of the chain.
using Layer = std::function<Task<Response>(Request&, const Handler& next)>;

Handler wrap(Layer layer, Handler inner);

struct RouteOptions {
    std::optional<BodyLimit> body_limit;  // unset: the default limit
};

// One method of one route, as registered.
struct RouteEntry {
    std::string method;  // "*" for any method
    std::string pattern;
    std::optional<BodyLimit> body_limit;  // unset: the default limit
};

// Path table with exact matching: literal segments, `{name}` (one non-empty
// segment) and a final `{*rest}` (the remainder, slashes included). Literal
// segments win over parameters at the same position. A path that matches with
// a method the route lacks answers 405 with Allow; an unmatched path goes to
// the fallback. GET handlers also answer HEAD.
class Router {
public:
    class Route {
    public:
        Route& get(Handler h, RouteOptions o = {}) { return on("GET", std::move(h), o); }
        Route& post(Handler h, RouteOptions o = {}) { return on("POST", std::move(h), o); }
        Route& put(Handler h, RouteOptions o = {}) { return on("PUT", std::move(h), o); }
        Route& patch(Handler h, RouteOptions o = {}) { return on("PATCH", std::move(h), o); }
        Route& del(Handler h, RouteOptions o = {}) { return on("DELETE", std::move(h), o); }
        // Any method; such a route has no 405 case.
        Route& any(Handler h, RouteOptions o = {}) { return on("*", std::move(h), o); }
        Route& on(std::string method, Handler h, RouteOptions o = {});

    private:
        friend class Router;
        struct Binding {
            std::string method;
            Handler handler;
            std::optional<BodyLimit> body_limit;
        };
        Router* owner_ = nullptr;
        std::string pattern_;
        std::vector<Binding> bindings_;
        Handler method_not_allowed_;
    };

    Router() = default;
    Router(Router&&) = default;
    Router& operator=(Router&&) = default;

    Route& route(std::string_view pattern);
    // Wraps every handler registered so far, 405 answers included.
    void layer_routes(const Layer& layer);
    // Moves the other router's routes in; their layers stay with them.
    void merge(Router&& other);
    void fallback(Handler h) { fallback_ = std::move(h); }

    // Registration mistakes (bad pattern, method twice, ambiguous patterns),
    // one text each, naming the path. The server refuses to start on any.
    const std::vector<std::string>& errors() const { return errors_; }

    // Every method of every route, in registration order (merged routes last).
    std::vector<RouteEntry> table() const;

    Task<Response> dispatch(Request& req) const;
    // The router as one handler (shares the table).
    Handler handler() &&;

private:
    struct Node;
    struct Match;
    std::optional<Match> match(std::string_view path) const;
    void insert(Route& route);

    std::vector<std::unique_ptr<Route>> routes_;
    std::shared_ptr<Node> root_;
    Handler fallback_;
    std::vector<std::string> errors_;
};

// The cross-origin layer in its most restrictive form: OPTIONS on any path is
// answered 200 with an empty body; every answer gets the Vary header.
Handler cors(Handler inner);

// Percent-decoding of one path segment or query component.
std::optional<std::string> percent_decode(std::string_view s, bool plus_as_space = false);

}  // namespace kestrova::http
