#include "http/sse.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "util/use_tuple.hpp"

namespace kestrova::http {

using namespace asio::experimental::awaitable_operators;

std::string format_sse_event(const SseEvent& ev) {
    std::string out;
    if (ev.event) out += "event: " + *ev.event + "\n";
    std::string_view data = ev.data;
    for (;;) {
        auto nl = data.find('\n');
        out += "data: ";
        out += data.substr(0, nl);
        out += '\n';
        if (nl == std::string_view::npos) break;
        data.remove_prefix(nl + 1);
    }
    if (ev.id) out += "id: " + *ev.id + "\n";
    out += '\n';
    return out;
}

// Coroutines (not plain forwarding functions) so the formatted text outlives the write.
Task<bool> SseSink::send(const SseEvent& ev) {
    std::string text = format_sse_event(ev);
    co_return co_await writer_.write(text);
}

Task<bool> SseSink::send_comment(std::string_view comment) {
    // An empty comment is the bare keep-alive line ":".
    std::string text = comment.empty() ? std::string(":\n\n") : ": " + std::string(comment) + "\n\n";
    co_return co_await writer_.write(text);
}

namespace {

using Clock = std::chrono::steady_clock;

// Notes when the stream was last written to, so the keep-alive counts from there.
class TimedWriter final : public BodyWriter {
public:
    explicit TimedWriter(BodyWriter& inner) : inner_(inner) {}
    Task<bool> write(std::string_view bytes) override {
        last_write = Clock::now();
        return inner_.write(bytes);
    }
    bool client_gone() const override { return inner_.client_gone(); }
    void cut() override { inner_.cut(); }
    Clock::time_point last_write = Clock::now();

private:
    BodyWriter& inner_;
};

// Sends the keep-alive comment whenever the stream has been quiet for
// `interval`: each message, and each comment, starts the wait again.
Task<void> keep_alive(SseSink& sink, const TimedWriter& writer, std::chrono::milliseconds interval, std::string text) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_at(writer.last_write + interval);
        auto [ec] = co_await timer.async_wait(util::use_tuple);
        if (ec) co_return;
        if (Clock::now() < writer.last_write + interval) continue;
        if (!co_await sink.send_comment(text)) co_return;
    }
}

}  // namespace

Response sse(std::function<Task<void>(SseSink&)> produce, SseOptions options) {
    StreamBody body;
    body.produce = [produce = std::move(produce), options](BodyWriter& w) -> Task<void> {
        TimedWriter timed(w);
        SseSink sink(timed);
        if (!options.keep_alive) {
            co_await produce(sink);
            co_return;
        }
        auto producing = produce(sink);
        auto keeping_alive = keep_alive(sink, timed, *options.keep_alive, options.keep_alive_text);
        co_await (std::move(producing) || std::move(keeping_alive));
    };
    Response res{200, {}, std::move(body)};
    res.headers.set("content-type", "text/event-stream");
    res.headers.set("cache-control", "no-cache");
    return res;
}

}  // namespace kestrova::http
