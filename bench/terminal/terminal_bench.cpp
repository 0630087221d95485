// Terminal benchmarks, on loopback, in one run:
//   - throughput: 100 MB of output (`head -c 100000000 /dev/zero | base64`)
//     delivered to a WebSocket client of the terminal, against reading the
//     same command's pseudo terminal directly (goal: at least 0.5x);
//   - keystroke-to-echo latency over the WebSocket: a keystroke sent to a
//     terminal running `cat`, until its echo arrives (goal: median at most
//     2 ms). Keystrokes are 10 ms apart, faster than anyone types.
// Exits 1 when a goal is missed. BENCH_BYTES changes the amount of zeros.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "http/server.hpp"
#include "platform/pty.hpp"
#include "routes/terminals.hpp"
#include "terminal/environment.hpp"
#include "terminal/terminal_manager.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace kestrova;
using Clock = std::chrono::steady_clock;

std::string flood_command(std::size_t bytes) {
    return "head -c " + std::to_string(bytes) + " /dev/zero | base64";
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads the command's pseudo terminal in this thread; answers bytes and seconds.
std::pair<std::size_t, double> read_pty_directly(const std::string& command) {
    auto pair = platform::PtyPair::open({24, 80});
    if (!pair) throw std::runtime_error(pair.error());
    auto start = Clock::now();
    auto child = platform::spawn_in_pty({"/bin/sh", {"-c", command}, "/", terminal::child_environment()}, pair->child_side);
    if (!child) throw std::runtime_error(child.error());
    pair->child_side.reset();
    auto reader = pair->master->take_reader(**child);
    std::vector<char> buffer(4096);
    std::size_t total = 0;
    while (auto n = reader->read(buffer)) total += n;
    return {total, seconds_since(start)};
}

// The terminal routes on a local server.
class Server {
public:
    explicit Server(std::shared_ptr<terminal::TerminalManager> manager) {
        http::Router router;
        router.route("/ws/{id}").get([manager](http::Request& req) -> Task<http::Response> {
            co_return routes::terminals::terminal_ws(req, manager, std::string(*req.param("id")), {});
        });
        server_ = std::make_unique<http::Server>(std::move(router).handler());
        asio::ip::tcp::acceptor acceptor(ioc_, {asio::ip::make_address("127.0.0.1"), 0});
        port_ = acceptor.local_endpoint().port();
        served_ = asio::co_spawn(ioc_, server_->serve(std::move(acceptor)), asio::use_future);
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
    }
    ~Server() {
        server_->shutdown();
        served_.wait();
        ioc_.stop();
        for (auto& t : threads_) t.join();
    }
    unsigned short port() const { return port_; }

private:
    asio::io_context ioc_;
    std::unique_ptr<http::Server> server_;
    std::future<void> served_;
    std::vector<std::thread> threads_;
    unsigned short port_ = 0;
};

class Client {
public:
    Client(unsigned short port, const std::string& id) {
        beast::get_lowest_layer(ws_).connect({asio::ip::make_address("127.0.0.1"), port});
        ws_.handshake("127.0.0.1:" + std::to_string(port), "/ws/" + id);
        ws_.read_message_max(0);
        ws_.text(true);
    }
    void send(const std::string& text) { ws_.write(asio::buffer(text)); }
    std::string read() {
        buffer_.clear();
        ws_.read(buffer_);
        return beast::buffers_to_string(buffer_.data());
    }

private:
    asio::io_context ioc_;
    beast::websocket::stream<beast::tcp_stream> ws_{ioc_};
    beast::flat_buffer buffer_;
};

std::string start_terminal(terminal::TerminalManager& manager, std::vector<std::string> args) {
    asio::io_context ioc;
    auto id = asio::co_spawn(ioc, manager.create_terminal("bench", "/", "/bin/sh", std::move(args)), asio::use_future);
    ioc.run();
    auto result = id.get();
    if (!result) throw std::runtime_error(result.error().message());
    return *result;
}

// The bytes an "output" message carries (its only escapes here are \r and \n).
std::size_t output_bytes(const std::string& message) {
    const std::string head = R"({"type":"output","data":")";
    if (message.compare(0, head.size(), head) != 0) return 0;
    std::size_t raw = message.size() - head.size() - 2;
    return raw - static_cast<std::size_t>(std::count(message.begin() + head.size(), message.end(), '\\'));
}

// Output of the flood delivered over the WebSocket; answers bytes and seconds.
std::pair<std::size_t, double> read_over_websocket(const std::string& command, unsigned short port,
                                                   terminal::TerminalManager& manager) {
    auto id = start_terminal(manager, {"-c", "stty -echo; echo ready; read go; " + command});
    Client client(port, id);
    std::size_t total = 0;
    while (true) {
        auto message = client.read();
        if (message.find("ready") != std::string::npos) break;
    }
    auto start = Clock::now();
    client.send(R"({"type":"input","data":"\r"})");
    while (true) {
        auto message = client.read();
        if (message.starts_with(R"({"type":"exit")")) break;
        total += output_bytes(message);
    }
    return {total, seconds_since(start)};
}

std::vector<double> echo_latencies(unsigned short port, terminal::TerminalManager& manager, int keystrokes) {
    auto id = start_terminal(manager, {"-c", "stty raw -echo; echo ready; exec cat"});
    Client client(port, id);
    while (client.read().find("ready") == std::string::npos) {
    }
    std::vector<double> ms;
    for (int i = 0; i < keystrokes; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        char key = static_cast<char>('a' + i % 26);
        auto start = Clock::now();
        client.send(std::string(R"({"type":"input","data":")") + key + "\"}");
        while (client.read().find(key) == std::string::npos) {
        }
        ms.push_back(seconds_since(start) * 1000);
    }
    return ms;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main() {
    std::size_t zeros = 100'000'000;
    if (const char* env = std::getenv("BENCH_BYTES")) zeros = std::stoull(env);
    const std::string command = flood_command(zeros);

    auto manager = std::make_shared<terminal::TerminalManager>();
    Server server(manager);

    auto [direct_bytes, direct_s] = read_pty_directly(command);
    auto [ws_bytes, ws_s] = read_over_websocket(command, server.port(), *manager);
    double direct_rate = static_cast<double>(direct_bytes) / direct_s / 1e6;
    double ws_rate = static_cast<double>(direct_bytes) / ws_s / 1e6;
    double ratio = ws_rate / direct_rate;
    std::printf("throughput  pty read directly: %zu bytes in %.3f s = %.1f MB/s\n", direct_bytes, direct_s, direct_rate);
    std::printf("            over the WebSocket: %zu bytes in %.3f s = %.1f MB/s\n", ws_bytes, ws_s, ws_rate);
    std::printf("            ratio %.2f (goal >= 0.50)\n", ratio);

    auto latencies = echo_latencies(server.port(), *manager, 500);
    double median = percentile(latencies, 0.5);
    std::printf("echo latency over the WebSocket: median %.3f ms, p90 %.3f ms, p99 %.3f ms (goal: median <= 2 ms)\n",
                median, percentile(latencies, 0.9), percentile(latencies, 0.99));

    bool complete = ws_bytes == direct_bytes;
    if (!complete) std::printf("the WebSocket client missed %zd bytes\n", static_cast<ssize_t>(direct_bytes - ws_bytes));
    bool met = complete && ratio >= 0.5 && median <= 2.0;
    std::printf("%s\n", met ? "goals met" : "GOALS MISSED");
    return met ? 0 : 1;
}
