/*
 * Builds requests that have no connection behind them, and waits for a request's client to go
 * away. A body given as text becomes a source that hands out its bytes piece by piece, each read
 * going on where the last one stopped.
 */
#include "http/request.hpp"

#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "util/use_tuple.hpp"

namespace kestrova::http {

std::optional<std::string_view> Request::param(std::string_view name) const {
    for (const auto& [k, v] : params)
        if (k == name) return std::string_view(v);
    return std::nullopt;
}

namespace {
std::shared_ptr<BodySource> string_source(std::string data) {
    auto src = std::make_shared<BodySource>();
    src->content_length = data.size();
    // Copies of the read function share this position: reading "hello" with a max of 3 gives 3,
    // then 2, then 0 for the end.
    auto state = std::make_shared<std::pair<std::string, std::size_t>>(std::move(data), 0);
    src->read = [state](std::string& out, std::size_t max) -> Task<std::expected<std::size_t, BodyReadError>> {
        auto& [bytes, pos] = *state;
        std::size_t n = std::min(max, bytes.size() - pos);
        out.append(bytes, pos, n);
        pos += n;
        co_return n;
    };
    return src;
}
}  // namespace

Request Request::make(std::string method, std::string target, std::optional<std::string> body) {
    Request r;
    r.method = std::move(method);
    r.target = target;
    // Only the first '?' splits: "/a?b?c" gives path "/a" and query "b?c".
    auto q = target.find('?');
    r.path = target.substr(0, q);
    if (q != std::string::npos) r.query = target.substr(q + 1);
    r.peer = Peer{"127.0.0.1", 0, true};
    if (body) {
        r.headers.set("content-length", std::to_string(body->size()));
        r.body = string_source(std::move(*body));
    }
    return r;
}

Task<void> until_abandoned(const Request& req) {
    if (req.abandoned) {
        co_await req.abandoned();
        co_return;
    }
    // The expiry is the clock's last time point, so in practice only cancellation ends this wait.
    asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await never.async_wait(util::use_tuple);
}

}  // namespace kestrova::http
