/*
 * Prepares a table of embedded assets once and answers requests from it. prepare decodes each
 * compressed asset and indexes the results by route; serve looks up the path and settles on an
 * asset, the fallback, a 405 or a 404; answer then chooses between a 304 and the brotli, gzip or
 * identity bytes. The prepared data is read-only after start-up and shared through a shared_ptr.
 * Response bodies are views into that data or the table, so both must outlive the answers being
 * sent.
 */
#include "web_client/web_client.hpp"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <brotli/decode.h>

#include "util/logger.hpp"

namespace kestrova::web_client {
namespace {

constexpr std::string_view index_route = "/index.html";
constexpr std::string_view fallback_route = "/index.html";
constexpr unsigned fallback_status = 200;
// Lifetimes are in seconds: 300 is five minutes, 31536000 is 365 days.
constexpr std::string_view html_cache_control = "max-age=300, private";
constexpr std::string_view asset_cache_control = "max-age=31536000, immutable";

// One asset with the forms it is answered in; the identity bytes of a
// compressed asset are decoded once at start-up, its gzip form comes with the table.
struct PreparedAsset {
    const EmbeddedAsset* asset;
    std::string decoded;  // identity bytes of a compressed asset

    // For a compressed asset the view points into this object's own string, so the object must not
    // move once a view was handed out.
    std::string_view identity() const { return asset->stored_compressed ? std::string_view(decoded) : asset->stored; }
    std::optional<std::string_view> brotli() const {
        if (!asset->stored_compressed) return std::nullopt;
        return asset->stored;
    }
    std::optional<std::string_view> gzipped() const {
        if (!asset->stored_compressed || asset->gzip.empty()) return std::nullopt;
        return asset->gzip;
    }
};

// Owns the prepared assets. The raw pointers refer to elements of assets, whose unique_ptr keeps
// each address fixed while the vector grows, and the map keys view the route text of the table.
struct WebClient {
    std::vector<std::unique_ptr<PreparedAsset>> assets;
    std::unordered_map<std::string_view, const PreparedAsset*> by_route;
    const PreparedAsset* index = nullptr;
    const PreparedAsset* fallback = nullptr;
};

// Decodes a whole stream in steps of 64 KiB. Yields nothing when the decoder cannot be created,
// the stream is damaged or cut short, or bytes are left over after its end.
std::optional<std::string> brotli_decode(std::string_view in) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::string out;
    auto next_in = reinterpret_cast<const std::uint8_t*>(in.data());
    std::size_t avail_in = in.size();
    for (;;) {
        std::uint8_t buf[65536];
        std::uint8_t* next_out = buf;
        std::size_t avail_out = sizeof buf;
        auto rc = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // avail_out is the space left over: if it comes back as 60000, 65536 - 60000 = 5536 bytes
        // were written.
        out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
        if (rc == BROTLI_DECODER_RESULT_SUCCESS) return avail_in == 0 ? std::optional(out) : std::nullopt;
        // The whole input was given at the start, so a request for more input means a truncated
        // stream and fails too.
        if (rc != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
    }
}

std::shared_ptr<const WebClient> prepare(std::span<const EmbeddedAsset> table) {
    auto log = logging::get("kestrova::web_client");
    auto wc = std::make_shared<WebClient>();
    for (const auto& asset : table) {
        auto prepared = std::make_unique<PreparedAsset>(PreparedAsset{&asset, {}});
        if (asset.stored_compressed) {
            auto decoded = brotli_decode(asset.stored);
            if (!decoded) {
                // The build never produces one; serving a broken file would be worse than none.
                log->error("skipping {}: its stored brotli stream does not decode", asset.route);
                continue;
            }
            prepared->decoded = std::move(*decoded);
            log->info("serving {} {} -> {} bytes (compressed)", asset.route, prepared->decoded.size(),
                      asset.stored.size());
        } else {
            log->info("serving {} {} bytes", asset.route, asset.stored.size());
        }
        if (asset.route == fallback_route) {
            log->info("serving {} as fallback", asset.route);
            wc->fallback = prepared.get();
        }
        if (asset.route == index_route) {
            log->info("serving {} as index on /", asset.route);
            wc->index = prepared.get();
        }
        // emplace keeps the first asset when a route occurs twice.
        wc->by_route.emplace(asset.route, prepared.get());
        wc->assets.push_back(std::move(prepared));
    }
    return wc;
}

// Tells whether a q value is zero, as "0", "0." and "0.000" are; "0.001" is not.
bool is_zero_weight(std::string_view w) {
    if (w == "0") return true;
    if (!w.starts_with("0.")) return false;
    return w.substr(2).find_first_not_of('0') == std::string_view::npos;
}

http::Response answer(const http::Request& req, const PreparedAsset& prepared, unsigned status) {
    const EmbeddedAsset& asset = *prepared.asset;
    http::Response r;
    r.status = status;
    r.headers.set("content-type", std::string(asset.content_type));
    r.headers.set("cache-control",
                  std::string(asset.content_type == "text/html" ? html_cache_control : asset_cache_control));
    r.headers.set("etag", std::string(asset.digest));

    // Only the bare digest matches; quoted, weak, listed or "*" forms get the full answer.
    if (auto tag = req.header("if-none-match"); tag && *tag == asset.digest) {
        r.status = 304;
        r.body = std::string();
        return r;
    }

    auto accept = req.header("accept-encoding");
    std::string_view bytes = prepared.identity();
    // Brotli is tried first, then gzip; a client that accepts neither gets the identity bytes.
    if (auto br = prepared.brotli(); br && accepts_encoding(accept, "br")) {
        bytes = *br;
        r.headers.set("content-encoding", "br");
    } else if (auto gz = prepared.gzipped(); gz && accepts_encoding(accept, "gzip")) {
        bytes = *gz;
        r.headers.set("content-encoding", "gzip");
    }
    // The server sets Content-Length from the body and leaves the body out for HEAD.
    r.body = http::StaticBody{bytes};
    return r;
}

// wc is taken by value so that the coroutine itself keeps the assets alive; req is only referenced
// and must live until the task ends.
Task<http::Response> serve(std::shared_ptr<const WebClient> wc, http::Request& req) {
    const PreparedAsset* route = nullptr;
    if (req.path == "/") {
        route = wc->index;
    } else if (auto it = wc->by_route.find(req.path); it != wc->by_route.end()) {
        route = it->second;
    }
    if (route) {
        if (req.method == "GET" || req.method == "HEAD") co_return answer(req, *route, 200);
        // A known route with another method is the framework's 405, not the fallback.
        http::Response r = http::empty(405);
        r.headers.set("allow", "GET,HEAD");
        co_return r;
    }
    // A path such as "/projects/42" that matches no route gets the fallback page; 404 is left for
    // a table without one.
    if (!wc->fallback) co_return http::empty(404);
    co_return answer(req, *wc->fallback, fallback_status);
}

}  // namespace

bool accepts_encoding(std::optional<std::string_view> accept_encoding, std::string_view coding) {
    if (!accept_encoding) return false;
    std::string value;
    for (unsigned char c : *accept_encoding) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
        // Dropping blanks lets "gzip; q=0" match the ";q=" search below.
        if (c != ' ' && c != '\t') value.push_back(static_cast<char>(c));
    }
    std::string_view rest = value;
    while (true) {
        auto comma = rest.find(',');
        std::string_view element = rest.substr(0, comma);
        auto q = element.find(";q=");
        std::string_view name = element.substr(0, q);
        // For "br;q=0,gzip" the first element has the name "br" and the weight "0", so it is
        // passed over: asking for "br" fails, asking for "gzip" succeeds.
        bool zero = q != std::string_view::npos && is_zero_weight(element.substr(q + 3));
        if (!zero && (name == coding || name == "*")) return true;
        if (comma == std::string_view::npos) return false;
        rest = rest.substr(comma + 1);
    }
}

Task<http::Response> no_cache_middleware(http::Request& req, const http::Handler& next) {
    http::Response r = co_await next(req);
    if (req.path == "/sw.js") r.headers.set("cache-control", "no-cache, no-store, must-revalidate");
    co_return r;
}

http::Handler handler(std::span<const EmbeddedAsset> table) {
    // prepare runs here, once per handler, and each request then copies only the shared_ptr.
    http::Handler inner = [wc = prepare(table)](http::Request& req) { return serve(wc, req); };
    return [inner = std::move(inner)](http::Request& req) { return no_cache_middleware(req, inner); };
}

}  // namespace kestrova::web_client
