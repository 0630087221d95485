// Throughput of the agent connection: the scripted fake agent writes 100,000
// "session/update" message chunks at once, and the JSON-RPC layer and the
// protocol client turn them into events on one thread (one core), as a
// connection thread does. Goal: at least 200,000 events per second.
// Usage: bench_acp [chunks]
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "acp/client.hpp"
#include "jsonrpc/connection.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;
using namespace kestrova;

namespace {

// Measures how fast events come out of the protocol client when a child Python process floods it.
// The child's output goes through the JSON-RPC connection to the client's handlers, on to the
// event sender and then to one receiver coroutine that counts. All of this runs on the main thread
// inside io.run(), so the thread's CPU clock covers the parsing and the counting alike. The
// receiver is subscribed and the handlers are registered before the connection starts to read.
double thread_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

fs::path fake_agent() {
    fs::path exe = fs::read_symlink("/proc/self/exe");  // build/bench/bench_acp
    // The binary must stay two directories below the root: from build/bench/bench_acp the three
    // parent steps give build/bench, build and then the root that holds tests.
    return exe.parent_path().parent_path().parent_path() / "tests" / "fixtures" / "fake_agent.py";
}

}  // namespace

int main(int argc, char** argv) {
    const int chunks = argc > 1 ? std::atoi(argv[1]) : 100000;
    platform::ProcessSpec spec;
    spec.program = "python3";
    spec.args = {fake_agent().string(), "{\"steps\":[{\"flood\":" + std::to_string(chunks) + "}]}"};
    spec.std_in = platform::Stdio::pipe();
    spec.std_out = platform::Stdio::pipe();
    auto agent = platform::spawn(spec);
    if (!agent) {
        std::fprintf(stderr, "cannot start the fake agent: %s\n", agent.error().message().c_str());
        return 1;
    }

    asio::io_context io(1);
    acp::EventSender events(4096);
    auto receiver = events.subscribe();
    auto client = acp::AcpClient::create(io.get_executor(), fs::temp_directory_path(), events,
                                         acp::PermissionPolicy::auto_approve);
    // release() hands each pipe's descriptor to an asio stream, which closes it from then on; the
    // agent's stdout is the side read here and its stdin the side written.
    auto connection = jsonrpc::Connection::create(asio::posix::stream_descriptor(io, agent->stdout_pipe().release()),
                                                  asio::posix::stream_descriptor(io, agent->stdin_pipe().release()),
                                                  {"bench", 64 * 1024 * 1024, {}, {}});
    client->register_handlers(*connection);

    int received = 0;
    std::chrono::steady_clock::time_point first, last;
    double cpu_start = 0;
    asio::co_spawn(
        io,
        [&]() -> Task<void> {
            while (received < chunks) {
                auto event = co_await receiver.recv();
                // A recv without an event ends the count early, so received stays below chunks and
                // the exit status is 1.
                if (!event) break;
                if (received++ == 0) {
                    // Both clocks start at the first event, which leaves the start of Python out
                    // of the figures.
                    first = std::chrono::steady_clock::now();
                    cpu_start = thread_cpu_seconds();
                }
            }
            last = std::chrono::steady_clock::now();
            // Closing lets run() finish; io.run() returns only once no work is left.
            connection->close();
        },
        asio::detached);
    asio::co_spawn(io, connection->run(), asio::detached);
    io.run();
    double cpu = thread_cpu_seconds() - cpu_start;
    double wall = std::chrono::duration<double>(last - first).count();
    agent->terminate_group(std::chrono::milliseconds(100));

    std::printf("events received: %d of %d\n", received, chunks);
    std::printf("wall: %.3f s, %.0f events/s\n", wall, received / wall);
    std::printf("cpu of the connection thread: %.3f s, %.0f events per cpu second\n", cpu, received / cpu);
    std::printf("goal: 200000 events/s on one core: %s\n",
                received == chunks && received / wall >= 200000 ? "met" : "NOT met");
    return received == chunks ? 0 : 1;
}
