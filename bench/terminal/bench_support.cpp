/*
 * Measures processes and talks to servers on loopback for the terminal benchmarks. CPU time and
 * memory come from /proc by process id, while the affinity helpers decide which cores servers and
 * clients share. Clients come in two kinds: blocking Beast connections for HTTP and for active
 * WebSockets, and bare sockets for large numbers of idle ones. The bare sockets do the upgrade by
 * hand and parse just enough framing to know that the first message has arrived. Failed
 * connections throw, whereas the /proc readers answer 0 when the process cannot be read.
 */
#include "bench_support.hpp"

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Sorts its own copy and picks an existing value without interpolating; p must lie between 0 and
// 1. The index is cut down to a whole number: ten values with p = 0.95 give 0.95 * 9 = 8.55, so
// index 8, the ninth smallest.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// For an even count this is the lower of the two middle values: four values give 0.5 * 3 = 1.5, so
// index 1.
double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

double process_cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The second field is the program name in parentheses, which may itself hold spaces or
    // parentheses, so splitting starts after the last one.
    auto paren = text.rfind(')');
    if (paren == std::string::npos) return 0;
    // Skipping the parenthesis and the space after it makes the first word read field 3, which is
    // why the loop counts from 3.
    std::istringstream fields(text.substr(paren + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
    // The kernel reports these times in clock ticks; the division turns them into seconds.
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The label is six characters long; stol skips the blanks after it and stops before the unit.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

std::size_t raise_open_file_limit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // An unprivileged process may raise its soft limit only up to the hard one. The limit is then
    // read again, so the answer is the value in force even if the change was refused.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return static_cast<std::size_t>(limit.rlim_cur);
}

unsigned short free_port() {
    asio::io_context ioc;
    // Port 0 lets the kernel choose. The acceptor closes on return, so another process could take
    // the port before the caller uses it.
    asio::ip::tcp::acceptor acceptor(ioc, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

void pin_to_server_cpus(kestrova::platform::ProcessSpec& spec) {
    const char* cpus = std::getenv("BENCH_SERVER_CPUS");
    if (!cpus || *cpus == '\0') return;
    // The old program must go into the arguments before it is overwritten. With
    // BENCH_SERVER_CPUS=2,3, "prog --serve" becomes "taskset -c 2,3 prog --serve". Since taskset
    // replaces itself with the program, the process id still belongs to the server being measured.
    spec.args.insert(spec.args.begin(), {"-c", cpus, spec.program});
    spec.program = "taskset";
}

// The old mask is saved before the change so that the destructor can restore it. Process id 0
// means the calling thread, so the object must be destroyed on the thread that created it. If the
// mask of pid cannot be read, the thread stays where it is.
OnCpusOf::OnCpusOf(pid_t pid) {
    ::sched_getaffinity(0, sizeof previous_, &previous_);
    cpu_set_t cpus{};
    if (::sched_getaffinity(pid, sizeof cpus, &cpus) == 0) ::sched_setaffinity(0, sizeof cpus, &cpus);
}

OnCpusOf::~OnCpusOf() { ::sched_setaffinity(0, sizeof previous_, &previous_); }

WsClient::WsClient(unsigned short port, const std::string& target) {
    beast::get_lowest_layer(ws_).connect({asio::ip::make_address("127.0.0.1"), port});
    ws_.handshake("127.0.0.1:" + std::to_string(port), target);
    // Zero lifts Beast's limit on message size, so a large burst of output does not end the
    // connection with an error.
    ws_.read_message_max(0);
    ws_.text(true);
}

void WsClient::send(const std::string& text) { ws_.write(asio::buffer(text)); }

std::string WsClient::read() {
    // Beast appends to the buffer, so without clearing it each answer would also repeat the
    // earlier messages.
    buffer_.clear();
    ws_.read(buffer_);
    return beast::buffers_to_string(buffer_.data());
}

HttpAnswer http_request(unsigned short port, const std::string& method, const std::string& target,
                        const std::string& authorization) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect({asio::ip::make_address("127.0.0.1"), port});
    // The 11 is Beast's notation for HTTP/1.1. Error statuses are returned to the caller like any
    // other, while connection and protocol failures throw.
    bhttp::request<bhttp::string_body> req{bhttp::string_to_verb(method), target, 11};
    req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
    if (!authorization.empty()) req.set(bhttp::field::authorization, authorization);
    req.prepare_payload();
    bhttp::write(stream, req);
    beast::flat_buffer buffer;
    bhttp::response<bhttp::string_body> res;
    bhttp::read(stream, buffer, res);
    // The answer is complete by now, and the server may already have closed its side, so an error
    // from the shutdown does not matter.
    boost::system::error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    return {res.result_int(), res.body()};
}

namespace {

// Whether `bytes` hold a whole unmasked frame (the server's).
bool holds_frame(std::string_view bytes) {
    if (bytes.size() < 2) return false;
    // The low seven bits hold the length up to 125; 126 means it follows in two bytes and 127 in
    // eight, highest byte first. For 81 7E 01 00 the length is 256 and the header 4, so 260 bytes
    // are needed.
    std::size_t length = static_cast<unsigned char>(bytes[1]) & 0x7F;
    std::size_t header = 2;
    if (length >= 126) {
        std::size_t extra = length == 126 ? 2 : 8;
        if (bytes.size() < 2 + extra) return false;
        length = 0;
        for (std::size_t i = 0; i < extra; ++i) length = length << 8 | static_cast<unsigned char>(bytes[2 + i]);
        header += extra;
    }
    return bytes.size() >= header + length;
}

kestrova::platform::Fd open_idle_socket(unsigned short port, const std::string& request) {
    kestrova::platform::Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
    if (!fd) throw std::runtime_error("socket failed (open-file limit?)");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("connect failed");
    if (!kestrova::platform::write_all(fd.get(), request)) throw std::runtime_error("handshake write failed");
    // Collects all that was read, since the response head may arrive in pieces and the first frame
    // may share a read with it. The frame check therefore runs before the next read, which could
    // otherwise block for data already here.
    std::string got;
    char chunk[4096];
    for (;;) {
        auto head_end = got.find("\r\n\r\n");
        if (head_end != std::string::npos) {
            if (!got.starts_with("HTTP/1.1 101")) throw std::runtime_error("no switch: " + got.substr(0, 40));
            if (holds_frame(std::string_view(got).substr(head_end + 4))) return fd;
        }
        auto n = ::read(fd.get(), chunk, sizeof chunk);
        if (n <= 0) throw std::runtime_error("the server closed an idle socket");
        got.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace

std::vector<kestrova::platform::Fd> open_idle_sockets(unsigned short port, const std::string& target,
                                                      std::size_t count) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    std::vector<kestrova::platform::Fd> sockets;
    sockets.reserve(count);
    // Sockets are opened one after another, each waiting for its first message; a single failure
    // throws and no list is returned.
    for (std::size_t i = 0; i < count; ++i) sockets.push_back(open_idle_socket(port, request));
    return sockets;
}

std::size_t payload_bytes(const std::string& message, const std::string& head, std::size_t closing) {
    // A message with another head counts as 0. The size check keeps the start from passing the
    // end. With the head {"d":" and closing 2, the message {"d":"ab\r\n"} has six characters
    // between them, two of them backslashes, and counts as 4.
    if (message.compare(0, head.size(), head) != 0 || message.size() < head.size() + closing) return 0;
    auto begin = message.begin() + static_cast<std::ptrdiff_t>(head.size());
    auto end = message.end() - static_cast<std::ptrdiff_t>(closing);
    return static_cast<std::size_t>(end - begin) - static_cast<std::size_t>(std::count(begin, end, '\\'));
}

}  // namespace bench
