/*
 * Answers each HTTP request on a loopback server with the script in force at that moment, after
 * recording the request. The handler, its body producers and the test share one State, whose mutex
 * guards the script and the record. A body goes out piece by piece and then either ends or waits
 * on a timer; when that waiting coroutine goes, a destructor tells the test. The stream functions
 * at the end build bodies in three wire styles, each with its own end marker.
 */
#include "support/fake_model_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "http/body.hpp"
#include "support/collector.hpp"

namespace kestrova::test {

struct FakeModelServer::State {
    mutable std::mutex mutex;
    FakeModelAnswer answer;
    std::vector<RecordedModelRequest> requests;
    Collector<bool> client_left;
};

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Tells the collector when the producer's frame goes, which a client leaving causes.
struct LeaveSignal {
    // Keeps the State alive until the destructor has pushed, even if the server object has dropped
    // its own reference.
    std::shared_ptr<FakeModelServer::State> state;
    bool silent = false;
    ~LeaveSignal();
};

}  // namespace

// The stored names were lowered when recorded, so `name` is lowered too: "Content-Type" finds
// "content-type". Of a repeated header the first value is returned.
std::optional<std::string> RecordedModelRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key == lower(name)) return value;
    return std::nullopt;
}

FakeModelServer::FakeModelServer() : state_(std::make_shared<State>()) {
    auto state = state_;
    http::Handler handler = [state](http::Request& req) -> Task<http::Response> {
        RecordedModelRequest recorded{req.method, req.target, {}, {}};
        for (const auto& field : req.headers.fields()) recorded.headers.emplace_back(lower(field.name), field.value);
        // A body that cannot be read is recorded as empty, and the request is still answered.
        if (auto body = co_await http::read_body(req)) recorded.body = std::move(*body);
        FakeModelAnswer answer;
        {
            // The lock covers only the record and the copy of the script, so no coroutine is
            // suspended while holding it. A later answer() affects only requests that reach this
            // point after it.
            std::lock_guard lock(state->mutex);
            state->requests.push_back(std::move(recorded));
            answer = state->answer;
        }
        http::Response res;
        res.status = answer.status;
        for (const auto& [name, value] : answer.headers) res.headers.add(name, value);
        auto produce = [state, answer](http::BodyWriter& writer) -> Task<void> {
            // A failed write returns before the signal exists, so a client that leaves during the
            // pieces does not satisfy wait_client_left().
            for (const auto& piece : answer.pieces)
                if (!co_await writer.write(piece)) co_return;
            if (!answer.then_silent) co_return;
            LeaveSignal signal{state, true};
            asio::steady_timer silence(co_await asio::this_coro::executor, std::chrono::hours(1));
            // as_tuple hands back a cancelled or expired wait as a value instead of throwing.
            // However the wait ends, leaving this scope destroys `signal`, which reports the
            // departure.
            co_await silence.async_wait(asio::as_tuple(asio::use_awaitable));
        };
        res.body = http::StreamBody{std::nullopt, std::move(produce)};
        co_return res;
    };
    server_ = std::make_unique<TestServer>(std::move(handler), 2);
}

namespace {
LeaveSignal::~LeaveSignal() {
    if (silent) state->client_left.push(true);
}
}  // namespace

FakeModelServer::~FakeModelServer() { server_.reset(); }

void FakeModelServer::answer(FakeModelAnswer answer) {
    std::lock_guard lock(state_->mutex);
    state_->answer = std::move(answer);
}

std::string FakeModelServer::url() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }

std::vector<RecordedModelRequest> FakeModelServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

bool FakeModelServer::wait_client_left() {
    return state_->client_left.wait_for([](const auto& items) { return !items.empty(); });
}

std::string openai_stream(const std::vector<std::string>& pieces) {
    std::string body;
    for (const auto& piece : pieces) {
        // The inner braces make "choices" an array of one object: "Hi" gives
        // {"choices":[{"delta":{"content":"Hi"}}]}. dump() escapes line breaks, so a piece
        // containing one still fits on a single data line.
        nlohmann::json event = {{"choices", {{{"delta", {{"content", piece}}}}}}};
        body += "data: " + event.dump() + "\n\n";
    }
    return body + "data: [DONE]\n\n";
}

// The start and stop events are there even when `pieces` is empty.
std::string anthropic_stream(const std::vector<std::string>& pieces) {
    std::string body = "event: message_start\ndata: {\"type\":\"message_start\"}\n\n";
    for (const auto& piece : pieces) {
        nlohmann::json event = {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", piece}}}};
        body += "event: content_block_delta\ndata: " + event.dump() + "\n\n";
    }
    return body + "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
}

// One JSON object per line with no blank lines between; the last has empty content and "done"
// true.
std::string ollama_stream(const std::vector<std::string>& pieces) {
    std::string body;
    for (const auto& piece : pieces) {
        nlohmann::json line = {{"message", {{"role", "assistant"}, {"content", piece}}}, {"done", false}};
        body += line.dump() + "\n";
    }
    return body + "{\"message\":{\"content\":\"\"},\"done\":true}\n";
}

}  // namespace kestrova::test
