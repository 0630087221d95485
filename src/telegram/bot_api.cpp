/*
 * Sends Bot API calls as JSON POST requests through libcurl and turns the answers into a result or
 * a BotApiError. BotApi::post builds the address and hands a blocking transfer to the pool;
 * perform runs it there, decode_answer sorts the outcome, and a one-shot slot carries it back to
 * the waiting coroutine. The coroutine and the pool job share only an atomic abort flag, so a
 * cancelled caller can leave at once while libcurl's progress callback ends the transfer later.
 * Error texts that come back from the transfer are masked before they reach the caller.
 */
#include "telegram/bot_api.hpp"

#include <curl/curl.h>

#include <atomic>
#include <memory>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "platform/curl_library.hpp"
#include "util/blocking_pool.hpp"
#include "util/oneshot.hpp"
#include "util/own_strand.hpp"
#include "util/replace_all.hpp"
#include "util/utf8.hpp"

namespace kestrova::telegram {

namespace {

constexpr std::string_view token_mask = "<redacted>";
// Bot API answers are small; a larger one is not read to the end.
constexpr std::size_t max_answer_bytes = 8 * 1024 * 1024;
constexpr std::chrono::seconds max_connect_time{10};

// Dereferences without a check, so it may be used only once the library is known to have loaded.
// perform checks that first, and the deleters below run only for handles made after that check.
const platform::CurlLibrary& libcurl() { return **platform::curl_library(); }

struct SlistFree {
    void operator()(curl_slist* list) const { libcurl().slist_free_all(list); }
};
struct CurlFree {
    void operator()(CURL* curl) const { libcurl().easy_cleanup(curl); }
};

// The token as one path segment: a "/" or "?" in it cannot reach another endpoint.
std::string path_segment(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a byte above 127 held in a signed char would give a negative
    // index into hex.
    for (unsigned char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.' || c == '~' || c == ':';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high four bits come first: "/" is 0x2F, so 2 and 15 give "%2F".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// What the two libcurl callbacks work on. It lives on the stack of perform, which outlasts the
// transfer; the abort flag is shared with post.
struct Transfer {
    std::shared_ptr<std::atomic<bool>> abort;
    std::string body;
    bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (t.body.size() + bytes > max_answer_bytes) {
        // Taking fewer bytes than offered makes libcurl fail the transfer with a write error. The
        // flag lets perform report the real reason. An answer of exactly the limit still fits.
        t.too_large = true;
        return 0;
    }
    t.body.append(data, bytes);
    return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero return makes libcurl abort the transfer, which is how a cancelled call stops on
    // the pool thread.
    return static_cast<Transfer*>(user)->abort->load() ? 1 : 0;
}

BotApiError error_of(BotApiError::Kind kind, std::string text, std::int64_t code = 0) {
    return BotApiError{kind, code, std::move(text)};
}

BotApiResult<Json> decode_answer(long status, const std::string& body) {
    // With exceptions turned off, a parse failure comes back as a discarded value.
    Json answer = Json::parse(body, nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) {
        // A body that is no JSON object, such as a proxy's HTML page, is reported by its status
        // when that is outside 200 to 299. Only the first 200 bytes are kept, and since that cut
        // can split a character, the text is converted to valid UTF-8.
        if (status < 200 || status > 299)
            return std::unexpected(
                error_of(BotApiError::Kind::http_status, utf8::to_lossy(body.substr(0, 200)), status));
        return std::unexpected(error_of(BotApiError::Kind::decode, "the answer is not a JSON object"));
    }
    auto ok = answer.find("ok");
    if (ok != answer.end() && ok->is_boolean() && ok->get<bool>()) {
        auto result = answer.find("result");
        // A successful answer without a "result" counts as a success holding null.
        return result == answer.end() ? Json(nullptr) : std::move(*result);
    }
    if (ok == answer.end() || !ok->is_boolean())
        return std::unexpected(error_of(BotApiError::Kind::decode, "the answer has no \"ok\" flag"));
    std::string description;
    if (auto d = answer.find("description"); d != answer.end() && d->is_string()) description = d->get<std::string>();
    // The HTTP status stands in when the answer has no integer error_code: status 400 without one
    // gives code 400.
    std::int64_t code = status;
    if (auto c = answer.find("error_code"); c != answer.end() && c->is_number_integer()) code = c->get<std::int64_t>();
    return std::unexpected(error_of(BotApiError::Kind::api, std::move(description), code));
}

// Blocks its thread for the whole transfer, so it belongs on the pool. Errors leave here unmasked;
// post masks them.
BotApiResult<Json> perform(const std::string& url, const std::string& body, const HttpClient& client,
                           const std::shared_ptr<std::atomic<bool>>& abort) {
    if (const auto& loaded = platform::curl_library(); !loaded)
        return std::unexpected(error_of(BotApiError::Kind::network, "HTTP client error: " + loaded.error().message()));
    std::unique_ptr<CURL, CurlFree> curl(libcurl().easy_init());
    if (!curl) return std::unexpected(error_of(BotApiError::Kind::network, "cannot create an HTTP client"));
    std::unique_ptr<curl_slist, SlistFree> headers(libcurl().slist_append(nullptr, "Content-Type: application/json"));
    Transfer transfer{abort, {}, false};
    char detail[CURL_ERROR_SIZE] = {};
    const auto total_ms = std::chrono::duration_cast<std::chrono::milliseconds>(client.timeout).count();
    // Connecting gets at most 10 seconds and never more than the whole call: a 40 s timeout gives
    // 10000 ms, a 5 s one gives 5000 ms.
    const auto connect_ms = std::min<long>(static_cast<long>(total_ms),
                                           std::chrono::milliseconds(max_connect_time).count());

    CURL* c = curl.get();
    libcurl().easy_setopt(c, CURLOPT_URL, url.c_str());
    libcurl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Never follow a redirect: the token is part of the address.
    libcurl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which would be unsafe in a process with
    // several threads.
    libcurl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    libcurl().easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // libcurl keeps this pointer without copying the data, so body must stay unchanged until
    // easy_perform returns. The explicit size lets the body hold zero bytes.
    libcurl().easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    libcurl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    libcurl().easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(total_ms));
    libcurl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
    if (client.proxy) {
        libcurl().easy_setopt(c, CURLOPT_PROXY, client.proxy->c_str());
        // The given proxy carries every request, whatever no_proxy says.
        libcurl().easy_setopt(c, CURLOPT_NOPROXY, "");
    }
    libcurl().easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
    libcurl().easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    libcurl().easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    libcurl().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    libcurl().easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    // The progress callback is not called while NOPROGRESS has its default of 1, so without this
    // line the abort flag would go unseen.
    libcurl().easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = libcurl().easy_perform(c);
    // The abort flag and the size limit both surface as plain libcurl failures, so they are tested
    // before the code. Cancellation wins even over a transfer that completed.
    if (abort->load()) return std::unexpected(error_of(BotApiError::Kind::cancelled, "the call was cancelled"));
    if (transfer.too_large) return std::unexpected(error_of(BotApiError::Kind::decode, "the answer is too large"));
    if (code != CURLE_OK) {
        // libcurl may leave the buffer empty, in which case the general text for the code is used.
        std::string reason = *detail ? std::string(detail) : std::string(libcurl().easy_strerror(code));
        return std::unexpected(error_of(BotApiError::Kind::network, std::move(reason)));
    }
    long status = 0;
    libcurl().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return decode_answer(status, transfer.body);
}

using CallSlot = util::OneShot<BotApiResult<Json>>;

// Yields nullopt both when the cancellation wins and when the sender goes away without a value;
// post reports either as cancelled.
Task<std::optional<BotApiResult<Json>>> answer_or_cancel(CallSlot::Receiver& answer, util::CancellationToken cancel) {
    using namespace asio::experimental::awaitable_operators;
    auto outcome = co_await (answer.wait() || cancel.cancelled());
    if (outcome.index() != 0) co_return std::nullopt;
    auto got = std::move(std::get<0>(outcome));
    if (!got) co_return std::nullopt;
    co_return std::move(*got);
}

}  // namespace

BotApi::BotApi(std::string api_base, std::string token, HttpClient client)
    : api_base_(std::move(api_base)), token_(std::move(token)), client_(std::move(client)) {
    while (api_base_.ends_with('/')) api_base_.pop_back();
}

// Masks the raw token first, then its percent-encoded form, the one that stands in the request
// address. For a token of plain characters the two are equal and the second pass finds nothing.
std::string BotApi::mask(std::string_view text) const {
    const std::string out = util::replace_all(text, token_, token_mask);
    return util::replace_all(out, path_segment(token_), token_mask);
}

Task<BotApiResult<Json>> BotApi::post(std::string method, std::string body,
                                      std::optional<util::CancellationToken> cancel) const {
    // Shared ownership, because after a cancellation the pool job can outlive this coroutine.
    auto abort = std::make_shared<std::atomic<bool>>(false);
    auto [sender, receiver] = CallSlot::create();
    std::string url = api_base_ + "/bot" + path_segment(token_) + "/" + method;
    // The job owns or copies everything it needs and does not capture this, so the BotApi may be
    // gone before it ends. Being noexcept, an exception escaping it would terminate the process.
    util::BlockingPool::shared().submit(
        [url = std::move(url), body = std::move(body), client = client_, abort,
         sender = std::move(sender)]() mutable noexcept { sender.send(perform(url, body, client, abort)); });
    std::optional<BotApiResult<Json>> answer;
    if (cancel) {
        // The race resumes from two sources, the slot and the token, so it runs on a strand that
        // keeps them from touching its state at the same time.
        auto waiting = answer_or_cancel(receiver, *cancel);
        answer = co_await util::on_own_strand(std::move(waiting));
    } else {
        auto got = co_await receiver.wait();
        if (got) answer = std::move(*got);
    }
    if (!answer) {
        // Only asks the transfer to stop. The caller gets its error without waiting for the pool
        // thread.
        abort->store(true);
        co_return std::unexpected(error_of(BotApiError::Kind::cancelled, "the call was cancelled"));
    }
    // The outer optional says whether an answer came at all, the inner expected whether the call
    // succeeded.
    if (!*answer) {
        BotApiError error = std::move(answer->error());
        error.text = mask(error.text);
        co_return std::unexpected(std::move(error));
    }
    co_return std::move(**answer);
}

}  // namespace kestrova::telegram
