/*
 * Maps a request's path and method to a handler. Patterns are split at slashes and stored in a
 * tree of segments, whose nodes point to routes owned by the router; a request walks that tree,
 * has its path parameters decoded and then picks a method binding. Mistakes in registration are
 * collected as error texts instead of being thrown. Layers wrap the handlers present when they are
 * applied, so routes and methods have to be registered first.
 */
#include "http/router.hpp"

#include <algorithm>

#include "util/utf8.hpp"

namespace kestrova::http {

Handler wrap(Layer layer, Handler inner) {
    return [layer = std::move(layer), inner = std::move(inner)](Request& req) -> Task<Response> {
        return layer(req, inner);
    };
}

namespace {

enum class SegmentKind { literal, param, catch_all };

struct Segment {
    SegmentKind kind;
    std::string text;  // literal text or parameter name
};

// Empty segments are kept, so a trailing slash counts: "/a/" gives "a" and "", "/" gives one empty
// segment. A path without a leading slash gives none. The parts are views into `path`.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    if (path.empty() || path.front() != '/') return parts;
    path.remove_prefix(1);
    for (;;) {
        auto slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

std::optional<std::vector<Segment>> parse_pattern(std::string_view pattern) {
    if (pattern.empty() || pattern.front() != '/') return std::nullopt;
    std::vector<Segment> out;
    auto parts = split_path(pattern);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto p = parts[i];
        // A parameter has to fill its whole segment: "{id}" is one, while "a{id}" falls to the
        // literal branch and is refused there for its braces.
        if (p.size() >= 2 && p.front() == '{' && p.back() == '}') {
            auto name = p.substr(1, p.size() - 2);
            bool catch_all = !name.empty() && name.front() == '*';
            if (catch_all) name.remove_prefix(1);
            if (name.empty() || name.find_first_of("{}*/") != std::string_view::npos) return std::nullopt;
            // A catch-all takes the rest of the path, so nothing may follow it.
            if (catch_all && i + 1 != parts.size()) return std::nullopt;
            out.push_back({catch_all ? SegmentKind::catch_all : SegmentKind::param, std::string(name)});
        } else {
            if (p.find_first_of("{}") != std::string_view::npos) return std::nullopt;
            out.push_back({SegmentKind::literal, std::string(p)});
        }
    }
    return out;
}

// HEAD is listed after GET because dispatch answers it with the GET handler: GET and POST give
// "GET,HEAD,POST".
std::string allow_header(const std::vector<std::string>& methods) {
    std::string out;
    auto add = [&](std::string_view m) {
        if (!out.empty()) out += ',';
        out += m;
    };
    for (const auto& m : methods) {
        add(m);
        if (m == "GET") add("HEAD");
    }
    return out;
}

}  // namespace

// One position in the pattern tree. The route pointers do not own; they stay valid when routes_
// grows or is moved, as each route is a heap object of its own.
struct Router::Node {
    std::vector<std::pair<std::string, std::shared_ptr<Node>>> literals;
    std::string param_name;
    std::shared_ptr<Node> param;
    std::string catch_all_name;
    Route* catch_all = nullptr;
    Route* route = nullptr;

    Node* literal(std::string_view s) const {
        for (const auto& [text, node] : literals)
            if (text == s) return node.get();
        return nullptr;
    }
};

struct Router::Match {
    Route* route;
    std::vector<std::pair<std::string, std::string>> raw_params;
};

// A second handler for the same method is dropped with an error, and the first stays in force. The
// route is returned either way, so chained calls go on.
Router::Route& Router::Route::on(std::string method, Handler h, RouteOptions o) {
    for (const auto& b : bindings_) {
        if (b.method == method) {
            owner_->errors_.push_back("Overlapping method route. Handler for `" + method + " " + pattern_ +
                                      "` already exists");
            return *this;
        }
    }
    if (o.body_limit) {
        auto limit = *o.body_limit;
        // The limit is set when this handler is called, just before the inner one. A layer added
        // later wraps around it and therefore sees the request before the limit is set.
        h = [limit, inner = std::move(h)](Request& req) -> Task<Response> {
            req.body_limit = limit;
            return inner(req);
        };
    }
    bindings_.push_back({std::move(method), std::move(h), o.body_limit});
    return *this;
}

// The same pattern text gives the same route again, so its methods can be added in several calls.
// A route whose insertion fails is still kept and returned, but requests do not reach it through
// the tree.
Router::Route& Router::route(std::string_view pattern) {
    for (auto& r : routes_)
        if (r->pattern_ == pattern) return *r;
    auto r = std::make_unique<Route>();
    r->owner_ = this;
    r->pattern_ = std::string(pattern);
    Route& ref = *r;
    routes_.push_back(std::move(r));
    insert(ref);
    return ref;
}

void Router::insert(Route& route) {
    auto segments = parse_pattern(route.pattern_);
    if (!segments) {
        errors_.push_back("Invalid route pattern `" + route.pattern_ + "`");
        return;
    }
    if (!root_) root_ = std::make_shared<Node>();
    Node* node = root_.get();
    for (const auto& seg : *segments) {
        switch (seg.kind) {
        case SegmentKind::literal: {
            Node* next = node->literal(seg.text);
            if (!next) {
                node->literals.emplace_back(seg.text, std::make_shared<Node>());
                next = node->literals.back().second.get();
            }
            node = next;
            break;
        }
        case SegmentKind::param:
            // A node holds one parameter name for all routes through it: after "/{id}/a", the
            // pattern "/{name}/b" is refused, while "/{id}/b" shares the node.
            if (node->param && node->param_name != seg.text) {
                errors_.push_back("Route `" + route.pattern_ + "` conflicts with an existing parameter `{" +
                                  node->param_name + "}`");
                return;
            }
            if (!node->param) {
                node->param = std::make_shared<Node>();
                node->param_name = seg.text;
            }
            node = node->param.get();
            break;
        case SegmentKind::catch_all:
            if (node->catch_all) {
                errors_.push_back("Route `" + route.pattern_ + "` conflicts with an existing catch-all");
                return;
            }
            node->catch_all = &route;
            node->catch_all_name = seg.text;
            return;
        }
    }
    // Another route can already be here after a merge, when both routers had the same pattern; the
    // earlier one keeps the place.
    if (node->route && node->route != &route) {
        errors_.push_back("Route `" + route.pattern_ + "` is registered twice");
        return;
    }
    node->route = &route;
}

std::optional<Router::Match> Router::match(std::string_view path) const {
    if (!root_) return std::nullopt;
    auto parts = split_path(path);
    if (parts.empty()) return std::nullopt;
    // Depth-first with literal, then parameter, then catch-all at each level,
    // backtracking when a branch dead-ends.
    std::vector<std::pair<std::string, std::string>> params;
    std::optional<Match> found;
    // Returns true as soon as a route is found, with `found` filled in. With "/a/b" and "/{x}/c",
    // the path "/a/c" first follows the literal "a", fails at "c", then comes back and matches
    // with x = "a".
    auto walk = [&](auto& self, const Node* node, std::size_t i) -> bool {
        if (i == parts.size()) {
            if (!node->route) return false;
            found = Match{node->route, params};
            return true;
        }
        if (const Node* lit = node->literal(parts[i]); lit && self(self, lit, i + 1)) return true;
        // A parameter does not match an empty segment, so "/users/" does not reach "/users/{id}".
        if (node->param && !parts[i].empty()) {
            params.emplace_back(node->param_name, std::string(parts[i]));
            if (self(self, node->param.get(), i + 1)) return true;
            // Takes back the value of the failed branch, or it would turn up among the parameters
            // of a later match.
            params.pop_back();
        }
        if (node->catch_all) {
            std::string rest;
            // Joins the remaining segments with their slashes: "/files/a/b" under "/files/{*rest}"
            // gives "a/b". An empty rest is no match.
            for (std::size_t j = i; j < parts.size(); ++j) {
                if (j > i) rest += '/';
                rest += parts[j];
            }
            if (!rest.empty()) {
                params.emplace_back(node->catch_all_name, std::move(rest));
                found = Match{node->catch_all, params};
                return true;
            }
        }
        return false;
    };
    if (walk(walk, root_.get(), 0)) return found;
    return std::nullopt;
}

// Each call wraps what is there already, so the layer added last runs first. The fallback is not
// wrapped.
void Router::layer_routes(const Layer& layer) {
    for (auto& r : routes_) {
        for (auto& b : r->bindings_) b.handler = wrap(layer, std::move(b.handler));
        Handler not_allowed = r->method_not_allowed_;
        if (!not_allowed) {
            std::vector<std::string> methods;
            for (const auto& b : r->bindings_) methods.push_back(b.method);
            // The allow list is fixed here, from the methods bound so far. Making the 405 answer a
            // handler lets the layer run for it as well.
            not_allowed = [allow = allow_header(methods)](Request&) -> Task<Response> {
                Response res = empty(405);
                res.headers.set("allow", allow);
                co_return res;
            };
        }
        r->method_not_allowed_ = wrap(layer, std::move(not_allowed));
    }
}

// Routes keep their addresses while they move, but are inserted anew so that conflicts with this
// router's patterns are found. The other router's fallback is not taken over.
void Router::merge(Router&& other) {
    for (auto& r : other.routes_) {
        r->owner_ = this;
        Route& ref = *r;
        routes_.push_back(std::move(r));
        insert(ref);
    }
    for (auto& e : other.errors_) errors_.push_back(std::move(e));
    other.routes_.clear();
    other.root_.reset();
}

std::vector<RouteEntry> Router::table() const {
    std::vector<RouteEntry> out;
    for (const auto& r : routes_)
        for (const auto& b : r->bindings_) out.push_back({b.method, r->pattern_, b.body_limit});
    return out;
}

// Matching uses the path as sent and decoding comes after it, so an encoded slash does not split a
// segment: "/files/a%2Fb" under "/files/{name}" gives "a/b". Literal segments are compared
// undecoded.
Task<Response> Router::dispatch(Request& req) const {
    auto m = match(req.path);
    if (!m) {
        if (fallback_) co_return co_await fallback_(req);
        co_return empty(404);
    }
    req.params.clear();
    for (auto& [name, raw] : m->raw_params) {
        auto decoded = percent_decode(raw);
        if (!decoded) co_return text(400, "Invalid URL: Cannot parse `" + raw + "` to a `str`");
        req.params.emplace_back(name, std::move(*decoded));
    }
    const Route& route = *m->route;
    const Route::Binding* chosen = nullptr;
    // The exact method wins, then GET for a HEAD request, then a "*" binding, whatever the order
    // of registration. A route with "*" therefore never gets as far as the 405 answer.
    for (const auto& b : route.bindings_) {
        if (b.method == req.method) chosen = &b;
    }
    if (!chosen && req.method == "HEAD") {
        for (const auto& b : route.bindings_)
            if (b.method == "GET") chosen = &b;
    }
    if (!chosen) {
        for (const auto& b : route.bindings_)
            if (b.method == "*") chosen = &b;
    }
    if (chosen) co_return co_await chosen->handler(req);
    if (route.method_not_allowed_) co_return co_await route.method_not_allowed_(req);
    std::vector<std::string> methods;
    for (const auto& b : route.bindings_) methods.push_back(b.method);
    Response res = empty(405);
    res.headers.set("allow", allow_header(methods));
    co_return res;
}

// Consumes the router. The returned handler keeps it alive, but a running task does not, so the
// handler must outlive the tasks it starts.
Handler Router::handler() && {
    auto shared = std::make_shared<Router>(std::move(*this));
    return [shared](Request& req) -> Task<Response> { return shared->dispatch(req); };
}

// Answers every OPTIONS request itself with an empty 200, so `inner` never sees one. Other answers
// pass through with the vary header added to those they already carry.
Handler cors(Handler inner) {
    return [inner = std::move(inner)](Request& req) -> Task<Response> {
        static constexpr std::string_view vary =
            "origin, access-control-request-method, access-control-request-headers";
        if (req.method == "OPTIONS") {
            Response res = empty(200);
            res.headers.add("vary", std::string(vary));
            co_return res;
        }
        Response res = co_await inner(req);
        res.headers.add("vary", std::string(vary));
        co_return res;
    };
}

std::optional<std::string> percent_decode(std::string_view s, bool plus_as_space) {
    std::string out;
    out.reserve(s.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // A '%' without two hex digits after it is kept as it stands: "%41" gives "A", "%4" and
        // "%zz" stay unchanged.
        if (c == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out.push_back(char(hex(s[i + 1]) * 16 + hex(s[i + 2])));
            i += 2;
        } else if (c == '+' && plus_as_space) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    // Checked after decoding, since escapes can form broken UTF-8: "%ff" gives nullopt, which
    // dispatch turns into a 400.
    if (!utf8::is_valid(out)) return std::nullopt;
    return out;
}

}  // namespace kestrova::http
