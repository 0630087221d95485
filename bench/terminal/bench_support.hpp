#pragma once

#include <sched.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "platform/fd.hpp"
#include "platform/process_spec.hpp"

namespace bench {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start);
double median(std::vector<double> values);
double percentile(std::vector<double> values, double p);

// CPU seconds (user and system, every thread) a process has used so far.
double process_cpu_seconds(pid_t pid);
// Resident memory of a process in KiB.
long resident_kib(pid_t pid);
// Raises the open-file limit as far as allowed; answers the new limit.
std::size_t raise_open_file_limit();
// A port that was free a moment ago on 127.0.0.1.
unsigned short free_port();

// Runs `spec` through taskset on the cores BENCH_SERVER_CPUS names (a CPU
// list), when it is set, so the servers run where their peers run.
void pin_to_server_cpus(kestrova::platform::ProcessSpec& spec);

// Runs the calling thread, and the children it starts, on the cores `pid` may
// run on, until destroyed.
class OnCpusOf {
public:
    explicit OnCpusOf(pid_t pid);
    ~OnCpusOf();
    OnCpusOf(const OnCpusOf&) = delete;
    OnCpusOf& operator=(const OnCpusOf&) = delete;

private:
    cpu_set_t previous_{};
};

// Blocking WebSocket client of one server on loopback.
class WsClient {
public:
    WsClient(unsigned short port, const std::string& target);
    void send(const std::string& text);
    std::string read();

private:
    boost::asio::io_context ioc_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_{ioc_};
    boost::beast::flat_buffer buffer_;
};

// One blocking HTTP/1.1 request on loopback; answers the status and body.
struct HttpAnswer {
    unsigned status = 0;
    std::string body;
};
HttpAnswer http_request(unsigned short port, const std::string& method, const std::string& target,
                        const std::string& authorization = {});

// Opens `count` WebSockets to `target` with plain sockets (little memory on
// this side) and reads each one's handshake answer and first message, so the
// server has settled every session before this returns.
std::vector<kestrova::platform::Fd> open_idle_sockets(unsigned short port, const std::string& target,
                                                      std::size_t count);

// The text a JSON string in `message` carries, counted cheaply: the bytes
// between `head` and the closing quote, minus the escapes (flood output only
// escapes \r and \n).
std::size_t payload_bytes(const std::string& message, const std::string& head, std::size_t closing);

}  // namespace bench
