#include "ai/llm_client.hpp"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <memory>

#include "ai/stream_decoder.hpp"
#include "platform/curl_library.hpp"
#include "util/blocking_pool.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"

namespace kestrova::ai {

namespace {

constexpr std::size_t error_body_chars = 200;
// An error answer is read only this far; its first 200 characters are kept.
constexpr std::size_t error_body_bytes = 64 * 1024;

std::string_view endpoint_path(ProviderKind kind) {
    switch (kind) {
    case ProviderKind::anthropic: return "/v1/messages";
    case ProviderKind::ollama: return "/api/chat";
    case ProviderKind::openai_compatible: break;
    }
    return "/v1/chat/completions";
}

std::string request_body(const LlmRequest& request) {
    nlohmann::ordered_json body;
    body["model"] = request.model;
    body["messages"] = nlohmann::ordered_json::array({{{"role", "user"}, {"content", request.prompt}}});
    body["stream"] = true;
    if (request.kind != ProviderKind::ollama) body["max_tokens"] = request.max_tokens;
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Only reached once stream_completion has found the library loaded.
const platform::CurlLibrary& libcurl() { return **platform::curl_library(); }

struct SlistFree {
    void operator()(curl_slist* list) const { libcurl().slist_free_all(list); }
};
struct CurlFree {
    void operator()(CURL* curl) const { libcurl().easy_cleanup(curl); }
};

std::unique_ptr<curl_slist, SlistFree> request_headers(const LlmRequest& request) {
    curl_slist* list = libcurl().slist_append(nullptr, "Content-Type: application/json");
    const bool has_key = request.api_key && !request.api_key->empty();
    if (request.kind == ProviderKind::anthropic) {
        list = libcurl().slist_append(list, "anthropic-version: 2023-06-01");
        if (has_key) list = libcurl().slist_append(list, ("x-api-key: " + *request.api_key).c_str());
    } else if (request.kind == ProviderKind::openai_compatible && has_key) {
        list = libcurl().slist_append(list, ("Authorization: Bearer " + *request.api_key).c_str());
    }
    return std::unique_ptr<curl_slist, SlistFree>(list);
}

// What the transfer's callbacks learn while curl runs.
struct Transfer {
    Transfer(const LlmRequest& request, const LlmChannel::Sender& sender, const LlmClientLimits& limits)
        : sender(sender), decoder(request.kind, limits.max_pending) {}

    const LlmChannel::Sender& sender;
    StreamDecoder decoder;
    CURL* curl = nullptr;
    long status = 0;
    bool body_started = false;
    std::string error_body;  // of a status outside 2xx
    std::optional<LlmError> failure;
    bool finished = false;  // Done seen, or the receiver left: the rest is not read
    bool listener_gone = false;

    bool emit(std::string text) {
        if (sender.blocking_send(LlmEvent::chunk(std::move(text)))) return true;
        listener_gone = true;
        return false;
    }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (!t.body_started) {
        t.body_started = true;
        libcurl().easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status);
    }
    if (t.status == 401 || t.status == 403) return 0;  // the body is not needed
    if (t.status < 200 || t.status > 299) {
        t.error_body.append(data, std::min(bytes, error_body_bytes - std::min(error_body_bytes, t.error_body.size())));
        return t.error_body.size() < error_body_bytes ? bytes : 0;
    }
    auto progress = t.decoder.feed(std::string_view(data, bytes),
                                   [&t](std::string text) { return t.emit(std::move(text)); });
    if (!progress) {
        t.failure = std::move(progress.error());
        return 0;
    }
    if (*progress == StreamDecoder::Progress::more) return bytes;
    t.finished = true;
    if (*progress == StreamDecoder::Progress::listener_gone) t.listener_gone = true;
    return 0;
}

// Called by curl at least once a second, also while the provider is silent.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.sender.closed()) {
        t.listener_gone = true;
        return 1;
    }
    return 0;
}

std::string curl_error_text(CURLcode code, const char* detail) {
    if (detail && *detail) return detail;
    return libcurl().easy_strerror(code);
}

std::expected<void, LlmError> finish(Transfer& t, CURLcode code, const char* detail) {
    if (t.listener_gone) return {};
    if (t.failure) return std::unexpected(std::move(*t.failure));
    if (!t.body_started) libcurl().easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status);
    if (t.status == 401 || t.status == 403) return std::unexpected(LlmError::of(LlmError::Kind::auth, {}));
    if (t.status != 0 && (t.status < 200 || t.status > 299)) {
        const std::string body = utf8::to_lossy(t.error_body);
        return std::unexpected(LlmError{LlmError::Kind::http_status, static_cast<std::uint16_t>(t.status),
                                        std::string(utf8::truncate_chars(body, error_body_chars))});
    }
    if (code != CURLE_OK && !t.finished) {
        const auto kind = t.status == 0 ? LlmError::Kind::network : LlmError::Kind::mid_stream;
        return std::unexpected(LlmError::of(kind, curl_error_text(code, detail)));
    }
    if (!t.sender.blocking_send(LlmEvent::done())) return {};
    return {};
}

}  // namespace

ProviderKind parse_provider_kind(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "anthropic") return ProviderKind::anthropic;
    if (lower == "ollama") return ProviderKind::ollama;
    return ProviderKind::openai_compatible;
}

std::string LlmError::display() const {
    switch (kind) {
    case Kind::auth: return "authentication failed";
    case Kind::http_status: return "provider returned HTTP " + std::to_string(status) + ": " + text;
    case Kind::network: return "network error: " + text;
    case Kind::mid_stream: return "mid-stream error: " + text;
    case Kind::provider_config: return "provider config invalid: " + text;
    }
    return text;
}

std::string endpoint_url(std::string_view base, std::string_view path) {
    while (base.ends_with('/')) base.remove_suffix(1);
    while (path.starts_with('/')) path.remove_prefix(1);
    return std::string(base) + "/" + std::string(path);
}

std::expected<void, LlmError> stream_completion(const LlmRequest& request, const LlmChannel::Sender& sender,
                                                const LlmClientLimits& limits) {
    if (text::trim_white_space(request.provider_url).empty())
        return std::unexpected(LlmError::of(LlmError::Kind::provider_config, "provider URL is empty"));
    if (text::trim_white_space(request.model).empty())
        return std::unexpected(LlmError::of(LlmError::Kind::provider_config, "model is empty"));

    if (const auto& loaded = platform::curl_library(); !loaded)
        return std::unexpected(LlmError::of(LlmError::Kind::network, "HTTP client error: " + loaded.error().message()));
    std::unique_ptr<CURL, CurlFree> curl(libcurl().easy_init());
    if (!curl) return std::unexpected(LlmError::of(LlmError::Kind::network, "cannot create an HTTP client"));
    const std::string url = endpoint_url(request.provider_url, endpoint_path(request.kind));
    const std::string body = request_body(request);
    auto headers = request_headers(request);
    Transfer transfer(request, sender, limits);
    transfer.curl = curl.get();
    char detail[CURL_ERROR_SIZE] = {};

    CURL* c = curl.get();
    libcurl().easy_setopt(c, CURLOPT_URL, url.c_str());
    libcurl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Never follow a redirect: the key would go to whatever host it names.
    libcurl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    libcurl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    libcurl().easy_setopt(c, CURLOPT_USERAGENT, "kestrova-commit-message/1.0");
    libcurl().easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    libcurl().easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    libcurl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    libcurl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    libcurl().easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    libcurl().easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    libcurl().easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.read.count()));
    libcurl().easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
    libcurl().easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    libcurl().easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    libcurl().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    libcurl().easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    libcurl().easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = libcurl().easy_perform(c);
    return finish(transfer, code, detail);
}

LlmChannel::Receiver spawn_completion(LlmRequest request, LlmClientLimits limits) {
    auto [sender, receiver] = LlmChannel::create(llm_channel_capacity);
    util::BlockingPool::shared().submit(
        [request = std::move(request), sender = std::move(sender), limits]() mutable noexcept {
        if (auto done = stream_completion(request, sender, limits); !done)
            sender.blocking_send(LlmEvent::error(done.error().display()));
    });
    return std::move(receiver);
}

}  // namespace kestrova::ai
