/*
 * Streams search matches to a client as events while rg is still running. start() launches rg,
 * then a job on the blocking pool reads its output and sends the matches through a channel, which
 * the coroutine drains and emits one at a time. The reader reports its total through a one-shot
 * after closing the channel, and the coroutine waits for the two in that order. Both sides share
 * ownership of the RunningSearch, so it lasts until the later one lets go.
 */
#include "search/streamed_search.hpp"

#include <chrono>
#include <memory>

#include "platform/process.hpp"
#include "record/engine.hpp"
#include "search/rg_output.hpp"
#include "util/blocking_pool.hpp"
#include "util/channel.hpp"
#include "util/oneshot.hpp"
#include "util/unicode_text.hpp"

namespace kestrova::search {

namespace {

struct StreamDone {
    std::uint64_t matchCount = 0;
    bool capped = false;
};

struct StreamFailure {
    std::string message;
};

}  // namespace

}  // namespace kestrova::search

namespace kestrova::record {

template <>
struct Schema<search::StreamDone> {
    static constexpr std::string_view type_name = "StreamDone";
    static constexpr auto fields = record::fields(field("matchCount", &search::StreamDone::matchCount),
                                                  field("capped", &search::StreamDone::capped));
};

template <>
struct Schema<search::StreamFailure> {
    static constexpr std::string_view type_name = "StreamFailure";
    static constexpr auto fields = record::fields(field("message", &search::StreamFailure::message));
};

}  // namespace kestrova::record

namespace kestrova::search {

namespace {

SearchEvent error_event(std::string message) {
    return {"error", record::to_json_text(StreamFailure{std::move(message)})};
}

// capped is set as soon as count reaches stream_match_cap, so a search with exactly that many
// matches reports it too.
SearchEvent done_event(std::size_t count) {
    return {"done", record::to_json_text(StreamDone{count, count >= stream_match_cap})};
}

// The running rg of one stream. Ending it closes its output, which ends the
// reader; the Process reaps it.
struct RunningSearch {
    platform::Process process;
    void end() { process.terminate_group(std::chrono::milliseconds(200)); }
};

// Ends rg when the stream ends, however it ends (the client leaving cancels
// the stream); ending twice is harmless.
struct EndOnExit {
    std::shared_ptr<RunningSearch> search;
    // A destructor cannot co_await, so the ending is handed to the pool. The job takes over the
    // shared pointer, which keeps the process object alive until it has run.
    ~EndOnExit() {
        util::BlockingPool::shared().submit([search = std::move(search)]() noexcept { search->end(); });
    }
};

// Called through run_blocking because available() may have to wait for the probe. The error is the
// text the client gets in the "error" event.
std::expected<std::shared_ptr<RunningSearch>, std::string> start(const RgProgram& rg, const std::filesystem::path& dir,
                                                                 const SearchOptions& options) {
    if (!rg.available()) return std::unexpected(std::string(rg_missing_message));
    platform::ProcessSpec spec;
    spec.program = rg.program();
    spec.args = rg_arguments(options);
    spec.cwd = dir;
    spec.std_out = platform::Stdio::pipe();
    auto process = platform::spawn(spec);
    if (!process) return std::unexpected("Failed to spawn rg: " + process.error().message());
    return std::make_shared<RunningSearch>(RunningSearch{std::move(*process)});
}

}  // namespace

// The by-value parameters live in the coroutine across its suspensions. rg is only a reference and
// must outlive the launch.
Task<void> stream_search(const RgProgram& rg, std::filesystem::path search_dir, SearchOptions options,
                         std::optional<std::string> request_path, EmitSearchEvent emit) {
    // An empty query never starts rg; the client gets "done" with matchCount 0.
    if (options.q.empty()) {
        SearchEvent done = done_event(0);
        co_await emit(done);
        co_return;
    }
    auto started = co_await util::run_blocking([&]() noexcept { return start(rg, search_dir, options); });
    if (!started) {
        SearchEvent error = error_event(started.error());
        co_await emit(error);
        co_return;
    }
    std::shared_ptr<RunningSearch> search = *started;
    // Declared before the pipe check, so that the early return below ends rg as well.
    EndOnExit end_on_exit{search};
    if (!search->process.stdout_pipe()) {
        SearchEvent error = error_event("Failed to capture search stdout");
        co_await emit(error);
        co_return;
    }

    auto [tx, rx] = util::Channel<SearchMatch>::create(64);
    auto [count_tx, count_rx] = util::OneShot<std::size_t>::create();
    // The reader owns the search too, so rg is ended and reaped even when this
    // coroutine is cancelled while the reader still runs.
    util::BlockingPool::shared().submit(
        [search, tx = std::move(tx), count_tx = std::move(count_tx), dir = text::path_text(search_dir),
         request = request_path.value_or("")]() mutable noexcept {
        // dir and request are the job's own strings, because the coroutine and its parameters may
        // be gone while this still runs.
        JsonLineContext context{.search_dir_text = dir, .request_path = request};
        std::size_t sent = stream_rg_matches(search->process.stdout_pipe().get(), tx, context);
        { auto closing = std::move(tx); }
        // The channel is already closed at this point, so the coroutine can leave its receive loop
        // without waiting for rg to end.
        search->end();
        count_tx.send(sent);
    });

    std::size_t emitted = 0;
    while (auto match = co_await rx.recv()) {
        SearchEvent event{"match", record::to_json_text(*match)};
        // No "done" follows when the client has gone; returning runs end_on_exit, which stops rg.
        if (!co_await emit(event)) co_return;
        ++emitted;
    }
    auto counted = co_await count_rx.wait();
    if (!counted && counted.error() == util::OneShotError::cancelled) co_return;
    // If the reader's count was lost for a reason other than cancellation, the number of events
    // emitted here is used instead.
    SearchEvent done = done_event(counted ? *counted : emitted);
    co_await emit(done);
}

}  // namespace kestrova::search
