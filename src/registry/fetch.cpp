/*
 * Serves the registry document from a cache and downloads it with libcurl once the cached copy is
 * too old. fetch_registry checks the entry under the read lock, runs fetch_remote on the blocking
 * pool, then stores a good result under the write lock; after a failure it answers the old entry
 * or an empty document. During the transfer libcurl calls on_header and on_body, which share one
 * Transfer. fetch_remote reads its flags afterwards to choose the error kind, and hands an
 * accepted body to decode_registry.
 */
#include "registry/fetch.hpp"

#include <curl/curl.h>

#include <memory>

#include "platform/curl_library.hpp"
#include "util/blocking_pool.hpp"
#include "util/logger.hpp"

namespace kestrova::registry {

namespace {

// HTTP/2 answers carry no reason phrase, so the text comes from the code alone; a code outside the
// table, such as 599, reads "599 <unknown status code>" in the error.
std::string_view reason_phrase(long code) {
    switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
    }
}

// Lives on fetch_remote's stack for one transfer and reaches both callbacks as their user pointer.
// The flags keep the cause of an abort, which libcurl itself reports only as a write error.
struct Transfer {
    std::string body;
    std::size_t max_body = 0;
    bool head_done = false;  // the answer's status line and headers have arrived
    bool refused = false;    // the status was not 2xx; the body is not read
    bool too_large = false;
    CURL* curl = nullptr;
    const platform::CurlLibrary* api = nullptr;
};

// Returning fewer bytes than were offered makes libcurl abort the transfer, so each refusal sets
// its flag before returning 0.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    t->head_done = true;
    long code = 0;
    t->api->easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code > 299) {
        t->refused = true;
        return 0;
    }
    // Tested before appending, so body never grows past the limit: with max_body 100 and 90 bytes
    // held, a piece of 10 is taken, while a piece of 11 sets too_large.
    if (t->body.size() + n > t->max_body) {
        t->too_large = true;
        return 0;
    }
    t->body.append(data, n);
    return n;
}

std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    // libcurl passes one complete header line per call, so two bytes mean a bare CR LF. Each
    // answer in a redirect chain ends its head this way, and the first one already sets the flag.
    if (size * count == 2) t->head_done = true;  // the empty line that ends the head
    return size * count;
}

void log_line(const RegistrySource& source, const std::string& line) {
    if (source.log) {
        source.log(line);
        return;
    }
    logging::get("kestrova::registry")->warn(line);
}

}  // namespace

std::expected<RegistryResponse, RegistryError> fetch_remote(const RegistrySource& source) {
    using Kind = RegistryError::Kind;
    const auto& loaded = platform::curl_library();
    if (!loaded) return std::unexpected(RegistryError{Kind::client, loaded.error().message()});
    const platform::CurlLibrary& api = **loaded;
    // Calls easy_cleanup on every return path below.
    std::unique_ptr<CURL, decltype(api.easy_cleanup)> curl(api.easy_init(), api.easy_cleanup);
    if (!curl) return std::unexpected(RegistryError{Kind::client, "cannot create a transfer handle"});
    Transfer t;
    t.max_body = source.max_body_bytes;
    t.curl = curl.get();
    t.api = &api;
    // The same list governs the first address and the redirect targets, so without
    // allow_plain_http an https address cannot redirect to plain http.
    const char* protocols = source.allow_plain_http ? "https,http" : "https";
    CURL* c = curl.get();
    api.easy_setopt(c, CURLOPT_URL, source.url.c_str());
    api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    api.easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Limits the whole transfer, redirects included; libcurl takes 0 as no limit.
    api.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(source.timeout.count()));
    // Keeps libcurl from using signals for its timeouts, which would be unsafe here because
    // fetch_registry runs this on a pool thread.
    api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    api.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    api.easy_setopt(c, CURLOPT_WRITEDATA, &t);
    api.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    api.easy_setopt(c, CURLOPT_HEADERDATA, &t);
    char error[CURL_ERROR_SIZE] = {};
    api.easy_setopt(c, CURLOPT_ERRORBUFFER, error);

    CURLcode rc = api.easy_perform(c);
    long code = 0;
    api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    // libcurl does not fill the buffer for every failure; if it is still empty, the general text
    // for rc is used.
    auto describe = [&] { return std::string(error[0] ? error : api.easy_strerror(rc)); };
    // The flags come before rc because an abort by on_body also leaves rc as an error. The second
    // condition catches answers without a body, for which on_body may not run: an empty 404 ends
    // with CURLE_OK and still becomes "404 Not Found".
    if (t.refused || (rc == CURLE_OK && (code < 200 || code > 299)))
        return std::unexpected(
            RegistryError{Kind::status, std::to_string(code) + " " + std::string(reason_phrase(code))});
    if (t.too_large)
        return std::unexpected(
            RegistryError{Kind::parse, "body larger than " + std::to_string(source.max_body_bytes) + " bytes"});
    // A failure before any answer, such as a refused connection, is a request error; one after the
    // head, such as a connection cut in mid-body, counts as a parse error.
    if (rc != CURLE_OK) return std::unexpected(RegistryError{t.head_done ? Kind::parse : Kind::request, describe()});
    return decode_registry(t.body);
}

// Holds the cache by reference across every suspension, so the cache must outlive the task.
Task<RegistryResponse> fetch_registry(RegistryCache& cache) {
    {
        auto read = co_await cache.lock_.read();
        if (cache.entry_) {
            auto now = std::chrono::steady_clock::now();
            auto age = now < cache.entry_->fetched_at ? std::chrono::steady_clock::duration::zero()
                                                      : now - cache.entry_->fetched_at;
            // With the default max_age of 600 s, an entry 599 s old is answered from here and one
            // of exactly 600 s is fetched anew.
            if (age < cache.source_.max_age) co_return cache.entry_->response;
        }
    }
    // Captures a copy of the source, so the work on the pool thread does not touch the cache.
    auto fetch = [source = cache.source_]() noexcept { return fetch_remote(source); };
    auto fetched = co_await util::run_blocking(std::move(fetch));
    if (fetched) {
        auto write = co_await cache.lock_.write();
        // The document is copied into the cache first and only then moved out to the caller; the
        // reverse order would store an emptied one. Its age counts from the end of the download.
        cache.entry_ = RegistryCache::Entry{*fetched, std::chrono::steady_clock::now()};
        co_return std::move(*fetched);
    }
    log_line(cache.source_, "[registry] fetch failed: " + fetched.error().message());
    // The entry is looked up again because another caller may have stored one during the failed
    // fetch. Its fetched_at stays unchanged, so a stale entry makes the next call try the download
    // again.
    auto read = co_await cache.lock_.read();
    if (cache.entry_) co_return cache.entry_->response;
    co_return RegistryResponse{"0.0.0", {}};
}

}  // namespace kestrova::registry
