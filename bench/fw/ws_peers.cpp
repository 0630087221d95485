// The two ends of the WebSocket comparison in bench/fw/compare:
//   bench_fw echo <port-file>
//       a WebSocket echo service on 127.0.0.1 (a thread per connection); writes
//       its port to <port-file> once it listens, then serves until killed;
//   bench_fw load <port> <target> <seconds> <connections> <message bytes> <window>
//       opens <connections> sockets to 127.0.0.1:<port><target>, keeps <window>
//       binary messages in flight on each and prints the echoed megabytes per
//       second after <seconds>.
// Beast directly, so that the peers cost the same on both paths measured; both
// ends send at once (no Nagle), so that only the path between them is measured,
// and each message as one frame, as browsers and local services do (Beast
// would cut it into frames of its 4 KiB write buffer).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

void echo_connection(tcp::socket socket) {
    try {
        socket.set_option(tcp::no_delay(true));
        websocket::stream<tcp::socket> ws(std::move(socket));
        ws.read_message_max(0);
        ws.auto_fragment(false);
        ws.accept();
        beast::flat_buffer buffer;
        for (;;) {
            ws.read(buffer);
            ws.binary(!ws.got_text());
            ws.write(buffer.data());
            buffer.consume(buffer.size());
        }
    } catch (const std::exception&) {
        // the client went away
    }
}

int echo(const std::string& port_file) {
    asio::io_context ioc;
    tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    std::ofstream(port_file) << acceptor.local_endpoint().port() << "\n";
    for (;;) std::thread(echo_connection, acceptor.accept()).detach();
}

// One socket: <window> messages out, then one more for every echo that comes back.
void load_connection(unsigned short port, const std::string& target, std::size_t bytes, int window,
                     const std::atomic<bool>& stop, std::atomic<std::uint64_t>& echoed) {
    asio::io_context ioc;
    websocket::stream<tcp::socket> ws(ioc);
    ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    ws.next_layer().set_option(tcp::no_delay(true));
    ws.read_message_max(0);
    ws.auto_fragment(false);
    ws.write_buffer_bytes(64 * 1024);  // masked in one piece, sent in one write
    ws.handshake("127.0.0.1:" + std::to_string(port), target);
    ws.binary(true);
    const std::string message(bytes, 'x');
    for (int i = 0; i < window; ++i) ws.write(asio::buffer(message));
    beast::flat_buffer buffer;
    while (!stop) {
        ws.read(buffer);
        echoed += buffer.size();
        buffer.consume(buffer.size());
        ws.write(asio::buffer(message));
    }
    beast::error_code ignored;
    ws.next_layer().close(ignored);
}

int load(unsigned short port, const std::string& target, int seconds, int connections, std::size_t bytes, int window) {
    std::atomic<bool> stop = false;
    std::atomic<std::uint64_t> echoed = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i)
        threads.emplace_back([&] {
            try {
                load_connection(port, target, bytes, window, stop, echoed);
            } catch (const std::exception& e) {
                std::cerr << "load connection failed: " << e.what() << "\n";
            }
        });
    // Counted after a warm-up second.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto start_bytes = echoed.load();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto counted = echoed.load() - start_bytes;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    stop = true;
    for (auto& t : threads) t.join();
    std::printf("%.1f\n", static_cast<double>(counted) / elapsed.count() / 1e6);
    return counted > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "echo") return echo(args[1]);
    if (args.size() == 7 && args[0] == "load")
        return load(static_cast<unsigned short>(std::stoi(args[1])), args[2], std::stoi(args[3]), std::stoi(args[4]),
                    std::stoul(args[5]), std::stoi(args[6]));
    std::cerr << "usage: bench_fw echo <port-file> | load <port> <target> <seconds> <connections> <bytes> <window>\n";
    return 2;
}
