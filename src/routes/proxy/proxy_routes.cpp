#include "routes/proxy/proxy_routes.hpp"

#include "http/websocket.hpp"
#include "routes/proxy/websocket_relay.hpp"

#include <charconv>

namespace kestrova::routes::proxy {

namespace {

using port_forward::Target;

http::LoopbackRequest outgoing_request(const http::Request& req, const Target& target) {
    http::LoopbackRequest out;
    out.port = target.port;
    out.method = req.method;
    out.target = target.path + target.query_suffix;
    for (const auto& field : req.headers.fields()) {
        std::string name = field.name;
        for (auto& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (port_forward::dropped_from_request(name)) continue;
        if (name == "cookie") {
            // This server's own session is never handed to a local service.
            if (auto kept = port_forward::without_session_cookie(field.value)) out.headers.add(name, std::move(*kept));
            continue;
        }
        out.headers.add(name, field.value);
    }
    return out;
}

std::optional<std::uint64_t> content_length(const http::Headers& headers) {
    auto text = headers.get("content-length");
    if (!text) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), n);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return n;
}

// Relays the target's body as it arrives, within the exchange's time: a
// client that stops reading does not hold the exchange past it. A body that
// breaks off (the target closed early, or the time passed) cannot be
// completed: the answer is cut off rather than ended cleanly. The browser's
// body may still be on its way to the target meanwhile.
http::StreamBody relayed_body(std::shared_ptr<http::LoopbackExchange> exchange, std::optional<std::uint64_t> length,
                              bool reads_request_body) {
    return http::StreamBody{length,
                            [exchange](http::BodyWriter& out) -> Task<void> {
                                std::string chunk;
                                for (;;) {
                                    chunk.clear();
                                    auto got = co_await exchange->read_some(chunk);
                                    if (!got) {
                                        out.cut();
                                        co_return;
                                    }
                                    if (*got == 0) co_return;
                                    if (!co_await out.write(chunk)) co_return;
                                }
                            },
                            [exchange] { return exchange->deadline(); }, reads_request_body};
}

bool is_upgrade(const http::Request& req) {
    auto upgrade = req.header("upgrade");
    return upgrade && port_forward::asks_websocket(*upgrade);
}

bool would_come_back(const ProxyContext& ctx, const http::Request& req, const Target& target) {
    return req.header(http::forwarded_field) || (ctx.own_ports && ctx.own_ports->contains(target.port));
}

http::Response body_failure(unsigned status, const std::string& reason) {
    return text_response(status, "Failed to read request body: " + reason);
}

// The browser's body is answered 400 whatever stopped it (its length, its
// framing, its pace, a shutdown), as a streamed one is; a body this server
// could not store (500) keeps its status: the failure is the server's own.
http::Response held_body_failure(const http::BodyReadError& error) {
    return body_failure(error.status == 500 ? 500 : 400, error.reason);
}

http::Response failed_exchange(const http::LoopbackError& error) {
    if (error.body_failed) return body_failure(400, error.message);
    const char* lead = error.connect_failed ? "localhost target is not reachable: " : "Proxy request failed: ";
    return text_response(502, lead + error.message);
}

// The switch is answered here; the relay starts once the browser has it.
// Origin goes on to the target, which may check it as dev servers do.
http::Response relay_upgrade(const ProxyContext& ctx, const http::Request& req, Target target, bool refused) {
    auto options = ctx.websocket;
    if (auto origin = req.header("origin")) options.origin = std::string(*origin);
    const auto max_message_bytes = options.max_message_bytes;
    auto session = [target = std::move(target), options = std::move(options), refused](http::WebSocket& browser) {
        if (refused) return refuse_websocket(browser, target);
        return proxy_websocket(browser, target, options);
    };
    return http::websocket_upgrade(req, std::move(session), max_message_bytes);
}

Task<http::Response> forward_to(const ProxyContext& ctx, http::Request& req, Target target) {
    const bool refused = would_come_back(ctx, req, target);
    if (is_upgrade(req)) co_return relay_upgrade(ctx, req, std::move(target), refused);
    if (refused) co_return failed_exchange(http::connect_failure(target.port, target.path + target.query_suffix));
    co_return co_await proxy_http(ctx, req, std::move(target));
}

}  // namespace

http::Response text_response(unsigned status, std::string text) { return http::text(status, std::move(text)); }

Task<http::Response> forward(const ProxyContext& ctx, http::Request& req) {
    auto target = port_forward::route_target(req.target);
    if (!target) co_return text_response(400, std::string(port_forward::target_error_text(target.error())));
    co_return co_await forward_to(ctx, req, std::move(*target));
}

http::Handler referer_fallback(std::shared_ptr<const ProxyContext> ctx, http::Layer guard, http::Handler inner) {
    return [ctx, guard, inner](http::Request& req) -> Task<http::Response> {
        auto referer = req.header("referer");
        auto host = req.header("host");
        auto target = referer && host ? port_forward::referer_target(*referer, *host, req.target) : std::nullopt;
        if (!target) co_return co_await inner(req);
        http::Handler send = [ctx, target = *target](http::Request& r) { return forward_to(*ctx, r, target); };
        co_return co_await guard(req, send);
    };
}

Task<http::Response> proxy_http(const ProxyContext& ctx, http::Request& req, Target target) {
    auto request = outgoing_request(req, target);
    // A body with a length streams to the target as it comes, refused before
    // anything is sent when it is too long; a chunked one goes once it is whole.
    const bool streams = req.body && req.body->content_length;
    if (streams && *req.body->content_length > ctx.body_limit) co_return body_failure(400, "length limit exceeded");
    if (streams) {
        request.body_stream = req.body;
    } else if (req.body) {
        const http::HeldBody::Limits limits{ctx.body_limit, ctx.body_memory_bytes, ctx.body_folder};
        auto held = co_await http::HeldBody::collect(*req.body, limits);
        if (!held) co_return held_body_failure(held.error());
        request.body = std::make_shared<const http::HeldBody>(std::move(*held));
    }
    auto started = co_await http::LoopbackExchange::start(std::move(request), ctx.limits);
    if (!started) co_return failed_exchange(started.error());
    std::shared_ptr<http::LoopbackExchange> exchange = std::move(*started);
    http::Response answer;
    auto& head = exchange->head();
    answer.status = head.status;
    const auto length = content_length(head.headers);
    answer.headers = std::move(head.headers);
    port_forward::remove_hop_by_hop(answer.headers);
    port_forward::remove_session_cookie_sets(answer.headers);
    // The server writes the length of a body itself; without one (HEAD,
    // 304) the target's length passes as it sent it. An answer that is
    // already here goes out in one write with its head.
    if (port_forward::answer_has_body(req.method, answer.status)) answer.headers.remove("content-length");
    if (auto whole = exchange->take_body_if_complete())
        answer.body = std::move(*whole);
    else
        answer.body = relayed_body(exchange, length, streams && exchange->sending());
    co_return answer;
}

}  // namespace kestrova::routes::proxy
