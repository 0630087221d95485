#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::test {

struct HttpResponse {
    unsigned status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool complete = false;  // stream(): the body ended as the protocol says, not cut off

    std::optional<std::string> header(std::string_view name) const;
};

struct HttpRequest {
    std::string method = "GET";
    std::string target = "/";
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
};

// A request with a JSON body.
inline HttpRequest json_request(std::string method, std::string target, std::string body,
                                std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("content-type", "application/json");
    return HttpRequest{std::move(method), std::move(target), std::move(headers), std::move(body)};
}

// Blocking HTTP/1.1 client for tests; one keep-alive connection.
class HttpClient {
public:
    explicit HttpClient(std::uint16_t port, std::string host = "127.0.0.1");
    ~HttpClient();
    HttpResponse send(const HttpRequest& req);
    HttpResponse get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {});
    // Sends raw bytes, closes the sending side and returns everything the server
    // writes until it closes (or the timeout).
    std::string raw(const std::string& bytes, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads a response head, then body chunks as they arrive, into `on_chunk` until it returns false.
    HttpResponse stream(const HttpRequest& req, const std::function<bool(const std::string&)>& on_chunk);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::test
