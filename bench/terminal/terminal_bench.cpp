// Terminal benchmarks on loopback, with the peers measured in the same run:
//   - flood: `head -c 100000000 /dev/zero | base64` in a terminal, its output
//     delivered to one WebSocket client. Throughput against reading the same
//     command's pseudo terminal directly (goal: at least 0.8x); the server's
//     CPU time per MB of output against Jupyter Server's terminado (goal: at
//     most 0.3x). Rounds alternate between the three; medians are reported.
//   - idle WebSockets: the growth of the server's resident memory per socket
//     while N sockets of one terminal are open (goal: at most 16 KiB), beside
//     Jupyter Server's with N sockets of one terminal.
//   - keystroke-to-echo latency: a keystroke sent to a terminal running `cat`,
//     until its echo arrives (goal: median at most 2 ms). Keystrokes are 10 ms
//     apart, faster than anyone types.
// Kestrova and Jupyter Server run as child processes, each measured through
// /proc. Without Debian's python3-jupyter-server and python3-terminado the
// terminado comparisons are left out. Exits 1 when a goal is missed.
// Environment: BENCH_BYTES (zeros of the flood, 100000000), BENCH_ROUNDS (3),
// BENCH_SOCKETS (10000), BENCH_SERVER_THREADS (2), BENCH_VERBOSE, and
// BENCH_SERVER_CPUS: the cores (a CPU list) both servers and the direct reader
// run on (bench/terminal/compare pins this program's clients to others).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "peers.hpp"
#include "platform/pty.hpp"
#include "terminal/environment.hpp"

namespace {

using namespace kestrova;
using namespace bench;

struct Flood {
    std::size_t bytes = 0;   // output the client received
    double seconds = 0;      // from the start to the last byte
    double cpu_seconds = 0;  // of the reading side (the server, or the direct reader's thread)
};

std::size_t env_size(const char* name, std::size_t fallback) {
    const char* value = std::getenv(name);
    return value ? std::stoull(value) : fallback;
}

double thread_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Reads the command's pseudo terminal in this thread, on the cores of `server`.
Flood read_pty_directly(const std::string& command, pid_t server) {
    OnCpusOf on_server_cpus(server);
    auto pair = platform::PtyPair::open({24, 80});
    if (!pair) throw std::runtime_error(pair.error().message());
    auto start = Clock::now();
    double cpu = thread_cpu_seconds();
    auto child = platform::spawn_in_pty({"/bin/sh", {"-c", command}, "/", terminal::child_environment()},
                                        pair->child_side);
    if (!child) throw std::runtime_error(child.error().message());
    pair->child_side.reset();
    auto reader = pair->master->take_reader(**child);
    std::vector<char> buffer(64 * 1024);
    Flood flood;
    while (auto n = reader->read(buffer)) flood.bytes += n;
    flood.seconds = seconds_since(start);
    flood.cpu_seconds = thread_cpu_seconds() - cpu;
    return flood;
}

Flood kestrova_flood(KestrovaServer& server, const std::string& command) {
    auto id = server.start_terminal("stty -echo; echo ready; read go; " + command);
    WsClient client(server.port(), server.socket_target(id));
    while (client.read().find("ready") == std::string::npos) {
    }
    Flood flood;
    auto start = Clock::now();
    double cpu = process_cpu_seconds(server.pid());
    client.send(R"({"type":"input","data":"\r"})");
    for (;;) {
        auto message = client.read();
        if (message.starts_with(R"({"type":"exit")")) break;
        flood.bytes += payload_bytes(message, R"({"type":"output","data":")", 2);
    }
    flood.seconds = seconds_since(start);
    flood.cpu_seconds = process_cpu_seconds(server.pid()) - cpu;
    return flood;
}

// Reads terminado's messages until `marker` has appeared in the output.
std::size_t read_until_marker(WsClient& client, const std::string& marker) {
    const std::string head = R"(["stdout", ")";
    std::size_t bytes = 0;
    std::string tail;
    for (;;) {
        auto message = client.read();
        if (!message.starts_with(head)) continue;
        bytes += payload_bytes(message, head, 2);
        std::string_view payload(message);
        payload.remove_prefix(head.size());
        // The marker may be cut between two messages.
        std::string joined = tail + std::string(payload.substr(0, 64));
        if (joined.find(marker) != std::string::npos || payload.find(marker) != std::string_view::npos) return bytes;
        tail = std::string(payload.substr(payload.size() > 64 ? payload.size() - 64 : 0));
    }
}

// The shell echoes typed lines; $((6*7)) makes the marker differ from the echo.
Flood jupyter_flood(JupyterServer& server, const std::string& command) {
    auto name = server.start_terminal();
    Flood flood;
    {
        WsClient client(server.port(), server.socket_target(name));
        client.send(R"(["stdin", "stty -echo; echo $((6*7))READY\r"])");
        read_until_marker(client, "42READY");
        auto start = Clock::now();
        double cpu = process_cpu_seconds(server.pid());
        client.send(R"(["stdin", ")" + command + R"(; echo $((6*7))DONE\r"])");
        flood.bytes = read_until_marker(client, "42DONE");
        flood.seconds = seconds_since(start);
        flood.cpu_seconds = process_cpu_seconds(server.pid()) - cpu;
    }
    server.delete_terminal(name);
    return flood;
}

// Growth of the server's resident memory per open idle socket, in KiB.
double idle_socket_kib(pid_t server, unsigned short port, const std::string& target, std::size_t count) {
    // A first round absorbs what the server sets up once.
    open_idle_sockets(port, target, std::min<std::size_t>(count, 100));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long before = resident_kib(server);
    auto sockets = open_idle_sockets(port, target, count);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long after = resident_kib(server);
    sockets.clear();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return static_cast<double>(after - before) / static_cast<double>(count);
}

std::vector<double> echo_latencies(KestrovaServer& server, int keystrokes) {
    auto id = server.start_terminal("stty raw -echo; echo ready; exec cat");
    WsClient client(server.port(), server.socket_target(id));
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

struct FloodSeries {
    std::vector<double> rate;        // MB/s of the direct reader's byte count
    std::vector<double> cpu_per_mb;  // ms
    std::size_t bytes = 0;

    void add(const Flood& flood, std::size_t reference_bytes) {
        rate.push_back(static_cast<double>(reference_bytes) / flood.seconds / 1e6);
        cpu_per_mb.push_back(flood.cpu_seconds * 1000 / (static_cast<double>(reference_bytes) / 1e6));
        bytes = flood.bytes;
    }
};

void print_flood(const char* name, const FloodSeries& s) {
    std::printf("  %-22s %8.1f MB/s  %6.2f ms CPU per MB  (%zu bytes)\n", name, median(s.rate), median(s.cpu_per_mb),
                s.bytes);
}

bool check(const char* what, double value, double goal, bool at_least) {
    bool met = at_least ? value >= goal : value <= goal;
    std::printf("  %-40s %6.2f (goal %s %.2f)%s\n", what, value, at_least ? ">=" : "<=", goal, met ? "" : "  MISSED");
    return met;
}

int run_bench() {
    const std::size_t zeros = env_size("BENCH_BYTES", 100'000'000);
    const std::size_t rounds = std::max<std::size_t>(1, env_size("BENCH_ROUNDS", 3));
    std::size_t sockets = env_size("BENCH_SOCKETS", 10'000);
    const std::size_t open_files = raise_open_file_limit();
    if (sockets + 200 > open_files) {
        sockets = open_files - 200;
        std::printf("open-file limit %zu: %zu idle sockets\n", open_files, sockets);
    }
    const std::string command = "head -c " + std::to_string(zeros) + " /dev/zero | base64";

    KestrovaServer kestrova;
    std::optional<JupyterServer> jupyter;
    if (JupyterServer::available())
        jupyter.emplace();
    else
        std::printf("Jupyter Server with terminado is not installed: its comparisons are left out\n");

    // Memory first, while both servers are fresh.
    std::string idle_id = kestrova.start_terminal("echo ready; exec cat");
    {
        WsClient first(kestrova.port(), kestrova.socket_target(idle_id));
        while (first.read().find("ready") == std::string::npos) {
        }
    }
    double kestrova_kib = idle_socket_kib(kestrova.pid(), kestrova.port(), kestrova.socket_target(idle_id), sockets);
    std::optional<double> jupyter_kib;
    if (jupyter) {
        auto name = jupyter->start_terminal();
        jupyter_kib = idle_socket_kib(jupyter->pid(), jupyter->port(), jupyter->socket_target(name), sockets);
        jupyter->delete_terminal(name);
    }

    FloodSeries direct, ours, theirs;
    for (std::size_t round = 0; round < rounds; ++round) {
        auto reference = read_pty_directly(command, kestrova.pid());
        direct.add(reference, reference.bytes);
        auto flood = kestrova_flood(kestrova, command);
        if (flood.bytes != reference.bytes)
            std::printf("the Kestrova client missed %zd bytes\n", static_cast<ssize_t>(reference.bytes - flood.bytes));
        ours.add(flood, reference.bytes);
        if (jupyter) theirs.add(jupyter_flood(*jupyter, command), reference.bytes);
    }
    auto latencies = echo_latencies(kestrova, 500);

    std::printf("flood, %zu rounds, medians:\n", rounds);
    print_flood("pty read directly", direct);
    print_flood("Kestrova", ours);
    if (jupyter) print_flood("Jupyter (terminado)", theirs);
    std::printf("idle WebSockets, %zu of one terminal:\n", sockets);
    std::printf("  %-22s %8.1f KiB per socket\n", "Kestrova", kestrova_kib);
    if (jupyter_kib) std::printf("  %-22s %8.1f KiB per socket\n", "Jupyter (tornado)", *jupyter_kib);
    std::printf("echo latency: median %.3f ms, p90 %.3f ms, p99 %.3f ms\n", percentile(latencies, 0.5),
                percentile(latencies, 0.9), percentile(latencies, 0.99));

    std::printf("ratios:\n");
    bool met = check("flood throughput / direct pty read", median(ours.rate) / median(direct.rate), 0.8, true);
    if (jupyter)
        met &= check("CPU per MB / terminado's", median(ours.cpu_per_mb) / median(theirs.cpu_per_mb), 0.3, false);
    if (jupyter_kib) std::printf("  %-40s %6.2f\n", "memory per idle socket / tornado's", kestrova_kib / *jupyter_kib);
    met &= check("memory per idle socket, KiB", kestrova_kib, 16, false);
    met &= check("echo latency median, ms", percentile(latencies, 0.5), 2, false);
    std::printf("%s\n", met ? "goals met" : "GOALS MISSED");
    return met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc > 1 && std::strcmp(argv[1], "--serve") == 0) return serve_terminals();
        return run_bench();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
