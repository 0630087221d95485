// The session socket end to end: the application's routes on a local server,
// the agent session manager, the fake agent and one WebSocket client.
//
// Turn: the agent answers a prompt with `chunks` message chunks written at
// once; the client counts the events from sending the prompt to receiving
// "prompt_end". Goal: at least 50,000 events per second.
//
// Catch-up: a client reconnects with after_seq such that the log's newest
// 10,000 events are replayed; timed from the connect to the last of them.
// Goal: at most 100 ms.
//
// Usage: bench_sessions [chunks] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "acp_manager/manager.hpp"
#include "app/agent_manager_services.hpp"
#include "app/app_state.hpp"
#include "app/routes.hpp"
#include "http/server.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "util/io_context_group.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace fs = std::filesystem;
using namespace kestrova;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

// catch_up() subtracts this from an unsigned sequence number, so the log must already have reached
// at least this many events.
constexpr std::size_t catch_up_events = 10000;

// One per CPU, as the server runs; BENCH_THREADS overrides.
unsigned server_threads() {
    // An override is taken as it stands and must be at least 1: spawn() and ~Server() wait for
    // coroutines that only these threads run. Without it the minimum is two, which also covers
    // hardware_concurrency() returning 0 for "unknown".
    if (const char* env = std::getenv("BENCH_THREADS")) return static_cast<unsigned>(std::stoul(env));
    return std::max(2u, std::thread::hardware_concurrency());
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Finds the script from the running binary through Linux's /proc: three parent steps lead from
// build/bench/bench_sessions to the source root. Building to another depth breaks the path.
fs::path fake_agent() {
    fs::path exe = fs::read_symlink("/proc/self/exe");  // build/bench/bench_sessions
    return exe.parent_path().parent_path().parent_path() / "tests" / "fixtures" / "fake_agent.py";
}

// Server::spawn() depends on this layout: it takes the last agent and the first project, and sends
// "p" as the project id. The chunk count reaches the script as JSON in its second argument.
settings::AppSettings document(const fs::path& folder, std::size_t chunks) {
    auto doc = settings::default_settings();
    settings::SettingsProject project;
    project.id = "p";
    project.name = "Bench";
    project.path = folder.string();
    doc.projects.push_back(project);
    settings::AgentEntry agent;
    agent.id = "fake";
    agent.name = "Fake";
    agent.mode = "acp";
    agent.command = "/usr/bin/python3";
    agent.args = {fake_agent().string(), Json{{"on_prompt", {{{"flood", chunks}}}}}.dump()};
    doc.agents.push_back(agent);
    return doc;
}

// The whole application on 127.0.0.1 with a live agent session manager.
class Server {
public:
    // The order matters: the manager's services need the settings, and the routes need the
    // complete state. The threads start last, so the serve coroutine is merely queued until
    // everything is in place.
    Server(const fs::path& folder, std::size_t chunks) {
        state_ = std::make_shared<AppState>();
        state_->settings = std::make_shared<settings::SettingsHandle>(document(folder, chunks),
                                                                      folder / "settings.json");
        acp_manager::ManagerOptions options;
        options.history_dir = folder / "history";
        options.log = [](const std::string&) {};
        state_->acp_manager = std::make_shared<acp_manager::AcpManager>(
            ioc_.get_executor(), std::make_shared<kestrova::app::SettingsManagerServices>(state_->settings),
            std::move(options));
        auto app = app::build_application(
            state_, [](http::Request&) -> Task<http::Response> { co_return http::text(404, ""); });
        if (!app) throw std::runtime_error("routes refused");
        server_ = std::make_unique<http::Server>(*app);
        // Port 0 lets the system choose a free port. It has to be read back before the acceptor is
        // moved into serve().
        asio::ip::tcp::acceptor acceptor(ioc_, {asio::ip::make_address("127.0.0.1"), 0});
        port_ = acceptor.local_endpoint().port();
        served_ = asio::co_spawn(ioc_, server_->serve(std::move(acceptor), connections_.executors()), asio::use_future);
        for (unsigned i = 0; i < server_threads(); ++i) threads_.emplace_back([this] { ioc_.run(); });
    }
    // The serve coroutine can only finish while the io threads still run, so its end is awaited
    // before the contexts stop. wait() rather than get() keeps an exception from serve() from
    // escaping the destructor. The joins come last and are required, since destroying a joinable
    // thread terminates the process.
    ~Server() {
        server_->shutdown();
        served_.wait();
        state_->acp_manager.reset();
        ioc_.stop();
        connections_.stop();
        for (auto& t : threads_) t.join();
    }

    unsigned short port() const { return port_; }

    // Blocks the caller until the agent is up, so it belongs on the main thread, not on one of the
    // io threads that have to do the work. The inner scope lets go of the settings before the
    // spawn starts; the request keeps what it needs.
    void spawn(const std::string& id) {
        acp_manager::SpawnRequest request;
        request.session_id = id;
        request.project_id = "p";
        {
            auto doc = asio::co_spawn(ioc_, state_->settings->read(), asio::use_future).get();
            request.agent = doc->agents.back();
            request.cwd = doc->projects.front().path;
        }
        auto spawned =
            asio::co_spawn(ioc_, state_->acp_manager->spawn_connection(std::move(request)), asio::use_future).get();
        if (!spawned) throw std::runtime_error("the fake agent did not start");
    }

    // The log grows on other threads, hence the lock. The id must belong to a session that spawn()
    // has started, as the state is used unchecked.
    std::uint64_t last_seq(const std::string& id) {
        auto state = state_->acp_manager->get_session_state(id);
        std::lock_guard lock(state->mutex);
        return state->log.newest_seq();
    }

private:
    // Declared first so that it is destroyed last, after every member that may still hold its
    // executor.
    asio::io_context ioc_;
    util::IoContextGroup connections_{server_threads(), "http-io"};
    std::shared_ptr<AppState> state_;
    std::unique_ptr<http::Server> server_;
    std::future<void> served_;
    std::vector<std::thread> threads_;
    unsigned short port_ = 0;
};

// Uses only blocking calls, so its own io_context is never run and the client adds no thread.
// Errors, including a closed connection, are thrown.
class Client {
public:
    Client(unsigned short port, const std::string& target) {
        beast::get_lowest_layer(ws_).connect({asio::ip::make_address("127.0.0.1"), port});
        ws_.handshake("127.0.0.1:" + std::to_string(port), target);
        // Zero lifts the size limit on incoming messages.
        ws_.read_message_max(0);
        ws_.text(true);
    }
    void send(const std::string& text) { ws_.write(asio::buffer(text)); }
    // The returned view points into buffer_ and is valid only until the next read(). The flat
    // buffer keeps a message in one contiguous piece, which lets a single view cover it.
    std::string_view read() {
        buffer_.clear();
        ws_.read(buffer_);
        const auto data = buffer_.cdata();
        return {static_cast<const char*>(data.data()), data.size()};
    }

private:
    asio::io_context ioc_;
    beast::websocket::stream<beast::tcp_stream> ws_{ioc_};
    beast::flat_buffer buffer_;
};

// Compares text instead of parsing JSON, to keep the client's own cost out of the measurement. It
// needs "type" to be the first key, with no spaces; the opening part is 9 characters long. The
// closing quote is checked so that "prompt" doesn't match a "prompt_end" frame.
bool is_type(std::string_view frame, std::string_view type) {
    return frame.starts_with("{\"type\":\"") && frame.substr(9).starts_with(type) &&
           frame.substr(9 + type.size()).starts_with("\"");
}

// Takes the last "seq" in the frame, skipping the 6 characters of the key and colon. Frames
// without one give 0, which turn() never counts, because 0 can't exceed an earlier sequence
// number.
std::uint64_t seq_of(std::string_view frame) {
    auto at = frame.rfind("\"seq\":");
    return at == std::string_view::npos ? 0 : std::strtoull(frame.data() + at + 6, nullptr, 10);
}

struct Turn {
    std::size_t expected = 0;  // events the turn logged
    std::size_t received = 0;  // distinct events that reached the client
    double seconds = 0;
};

// One prompt turn on a fresh client, from sending the prompt to "prompt_end".
Turn turn(Server& server, const std::string& id) {
    // Read before the client connects, so older events sent on connecting have a number no higher
    // than this and aren't counted.
    const auto before = server.last_seq(id);
    Client client(server.port(), "/api/acp/" + id + "/ws");
    std::vector<bool> seen;
    Turn out;
    auto start = Clock::now();
    client.send(R"({"type":"prompt","text":"flood"})");
    for (;;) {
        auto frame = client.read();
        auto seq = seq_of(frame);
        if (seq > before) {
            // Indexed by distance from the start of the turn: with before = 500, event 503 uses
            // slot 3 and the vector grows to 4. An event delivered twice counts once.
            if (seen.size() <= seq - before) seen.resize(seq - before + 1);
            if (!seen[seq - before]) ++out.received;
            seen[seq - before] = true;
        }
        // Tested after the counting, so a numbered "prompt_end" is included.
        if (is_type(frame, "prompt_end")) break;
    }
    // The clock is read first, so waiting for the log's mutex isn't timed.
    out.seconds = seconds_since(start);
    out.expected = server.last_seq(id) - before;
    return out;
}

// Seconds from the connect to the last of the log's newest 10,000 events.
double catch_up(Server& server, const std::string& id) {
    // With a newest number of 20003 this gives 10003, leaving 10004 to 20003 to replay. The loop
    // below counts frames without looking at them and would block if fewer arrived. TCP connect
    // and handshake are inside the timing.
    auto after = server.last_seq(id) - catch_up_events;
    auto start = Clock::now();
    Client client(server.port(), "/api/acp/" + id + "/ws?after_seq=" + std::to_string(after));
    for (std::size_t i = 0; i < catch_up_events; ++i) client.read();
    return seconds_since(start);
}

// Needs at least one value. For an even count it returns the upper of the middle two: index 2 of
// 4.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t chunks = argc > 1 ? std::stoull(argv[1]) : 20000;
    int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
    // A smaller request, say 500, is raised to 10000 so that one turn can supply the events
    // catch_up() replays.
    if (chunks < catch_up_events) chunks = catch_up_events;

    auto folder = fs::temp_directory_path() / ("bench_sessions_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::vector<double> rates;
    std::vector<double> catch_ups;
    std::size_t lost = 0;
    {
        // The inner scope ends the server and joins its threads before the folder they use is
        // deleted.
        Server server(folder, chunks);
        server.spawn("bench");
        for (int i = 0; i < rounds; ++i) {
            // The turn has to precede the catch-up, which replays what it logged. All rounds share
            // one session, so the log keeps growing.
            auto t = turn(server, "bench");
            rates.push_back(static_cast<double>(t.received) / t.seconds);
            lost += t.expected - t.received;
            std::printf("turn %d: %zu of %zu events in %.3f s = %.0f events/s\n", i + 1, t.received, t.expected,
                        t.seconds, rates.back());
            catch_ups.push_back(catch_up(server, "bench") * 1000);
            std::printf("        catch-up of %zu logged events: %.1f ms\n", catch_up_events, catch_ups.back());
        }
    }
    fs::remove_all(folder);

    double rate = median(rates);
    double replay_ms = median(catch_ups);
    std::printf("median: %.0f events/s end to end (goal >= 50000), catch-up %.1f ms (goal <= 100)\n", rate, replay_ms);
    if (lost > 0) std::printf("%zu events never reached the client\n", lost);
    // A single lost event fails the run however fast it was, and the exit code passes the verdict
    // to scripts.
    bool met = lost == 0 && rate >= 50000 && replay_ms <= 100;
    std::printf("%s\n", met ? "goals met" : "GOALS MISSED");
    return met ? 0 : 1;
}
