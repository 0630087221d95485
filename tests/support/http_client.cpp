/*
 * Speaks blocking HTTP/1.1 through Boost.Beast. get() goes through send(), which reuses the
 * connection held in Impl and opens it on demand; stream() starts on that same connection but
 * closes it at the end, and raw() opens one of its own. Impl::connected decides whether the next
 * request reuses the socket or makes a new one. Nothing here locks, so a client is for one thread
 * at a time.
 */
#include "support/http_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http/headers.hpp"
#include "util/ascii_text.hpp"

namespace kestrova::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

// Compares names without regard to ASCII case; of a repeated header the first value wins.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (util::ascii_iequals(k, name)) return v;
    return std::nullopt;
}

struct HttpClient::Impl {
    asio::io_context ioc;
    std::unique_ptr<beast::tcp_stream> stream_ptr;
    beast::tcp_stream& stream() { return *stream_ptr; }
    beast::flat_buffer buffer;
    std::uint16_t port;
    std::string host;
    bool connected = false;

    // Does nothing while the connection is marked as usable. Otherwise it makes a new stream and
    // empties the buffer, as bytes left from the old connection would be parsed as the start of
    // the next response.
    void connect() {
        if (connected) return;
        stream_ptr = std::make_unique<beast::tcp_stream>(ioc);
        buffer.clear();
        stream().connect(tcp::endpoint(asio::ip::make_address(host), port));
        connected = true;
    }
};

HttpClient::HttpClient(std::uint16_t port, std::string host) : impl_(std::make_unique<Impl>()) {
    impl_->port = port;
    impl_->host = std::move(host);
}

HttpClient::~HttpClient() = default;

namespace {
bhttp::request<bhttp::string_body> make_request(const HttpRequest& req, std::uint16_t port) {
    bhttp::request<bhttp::string_body> r{bhttp::string_to_verb(req.method), req.target, 11};
    // A method Beast has no verb for keeps its own text, so tests can send made-up ones.
    if (r.method() == bhttp::verb::unknown) r.method_string(req.method);
    // Set before the caller's headers, so a Host among those replaces it. As set() replaces, a
    // name given twice is sent once, with its last value.
    r.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
    for (const auto& [k, v] : req.headers) r.set(k, v);
    if (req.body) {
        r.body() = *req.body;
        // Derives the body's length header from r.body(), so it has to come after the body is
        // assigned.
        r.prepare_payload();
    }
    return r;
}

// Moves the body out of `res`, which is left without it. Repeated headers keep an entry each.
HttpResponse convert(bhttp::response<bhttp::string_body>& res) {
    HttpResponse out;
    out.status = res.result_int();
    for (const auto& f : res) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    out.body = std::move(res.body());
    return out;
}
}  // namespace

// A write or read error on the first attempt leads to one more on a new connection, so the server
// may see the request twice; the second error is thrown. A failure to connect is thrown at once.
HttpResponse HttpClient::send(const HttpRequest& req) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        impl_->connect();
        auto r = make_request(req, impl_->port);
        beast::error_code ec;
        bhttp::write(impl_->stream(), r, ec);
        bhttp::response_parser<bhttp::string_body> parser;
        // Lifts Beast's default size limit, which would make a large body an error.
        parser.body_limit(boost::none);
        // The answer to HEAD may announce a length but has no body; without skip the read would
        // wait for one.
        if (req.method == "HEAD") parser.skip(true);
        if (!ec) bhttp::read(impl_->stream(), impl_->buffer, parser, ec);
        if (ec) {
            // The server closed a kept-alive connection: retry once on a new one.
            impl_->connected = false;
            if (attempt == 0) continue;
            throw beast::system_error(ec);
        }
        auto res = parser.release();
        if (!res.keep_alive()) impl_->connected = false;
        return convert(res);
    }
    return {};
}

HttpResponse HttpClient::get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers) {
    return send(HttpRequest{"GET", target, std::move(headers), std::nullopt});
}

std::string HttpClient::raw(const std::string& bytes, std::chrono::milliseconds timeout) {
    beast::tcp_stream s(impl_->ioc);
    s.connect(tcp::endpoint(asio::ip::make_address(impl_->host), impl_->port));
    s.expires_after(timeout);
    beast::error_code ec;
    // The results of the write and the shutdown are not looked at, so an answer sent before the
    // server took all the bytes is still read and returned.
    asio::write(s, asio::buffer(bytes), ec);
    s.socket().shutdown(tcp::socket::shutdown_send, ec);
    std::string out;
    char buf[4096];
    for (;;) {
        auto n = s.read_some(asio::buffer(buf), ec);
        out.append(buf, n);
        if (ec) break;
    }
    return out;
}

// Has no retry: an error while sending the request or reading the head is thrown. An error in the
// body ends the loop and shows in `complete`.
HttpResponse HttpClient::stream(const HttpRequest& req, const std::function<bool(const std::string&)>& on_chunk) {
    impl_->connect();
    auto r = make_request(req, impl_->port);
    bhttp::write(impl_->stream(), r);
    bhttp::response_parser<bhttp::buffer_body> parser;
    parser.body_limit(boost::none);
    bhttp::read_header(impl_->stream(), impl_->buffer, parser);
    HttpResponse out;
    out.status = parser.get().result_int();
    for (const auto& f : parser.get()) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    char buf[8192];
    while (!parser.is_done()) {
        // buffer_body stores nothing itself, so the parser needs fresh room before each read.
        parser.get().body().data = buf;
        parser.get().body().size = sizeof buf;
        beast::error_code ec;
        bhttp::read_some(impl_->stream(), impl_->buffer, parser, ec);
        // need_buffer means that `buf` is full, not that the read failed.
        if (ec == bhttp::error::need_buffer) ec = {};
        // The parser lowers size to the room left: with 5192 of 8192 bytes free, 3000 arrived.
        std::size_t got = sizeof buf - parser.get().body().size;
        if (got > 0) {
            std::string piece(buf, got);
            out.body += piece;
            if (!on_chunk(piece)) break;
        }
        if (ec) break;
    }
    out.complete = parser.is_done();
    // The body may be only partly read, and its rest would be taken for the next response, so the
    // connection is not used again.
    impl_->connected = false;
    beast::error_code ignored;
    impl_->stream().socket().shutdown(tcp::socket::shutdown_both, ignored);
    impl_->stream().close();
    return out;
}

}  // namespace kestrova::test
