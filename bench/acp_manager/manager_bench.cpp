// The agent session manager end to end, with the scripted fake agent.
//
// Throughput: one prompt turn in which the agent writes `chunks` message
// chunks at once; they go through the connection thread (JSON-RPC, protocol
// client, event broadcast) into the session's EventLog and out on the relay
// to one subscriber. Goal: at least 100,000 events per second.
//
// Idle memory: `idle` connections are opened and left idle; the growth of
// the server's resident memory per connection (its thread, stacks, buffers,
// broadcasts) is measured. Goal: at most 2 MB per connection.
//
// Usage: bench_acp_manager [chunks] [idle]
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "acp_manager/manager.hpp"

namespace fs = std::filesystem;
using namespace kestrova;
using namespace kestrova::acp_manager;

namespace {

// Runs a session manager against fake agent processes and prints event throughput, CPU use and
// memory per connection. Runtime supplies the thread pool, and its run() lets the main thread
// start a coroutine there and block for the value, so the steps in main happen one after another.
// flood() goes first: it opens a connection, subscribes, sends one prompt and drains the events up
// to prompt_end. The idle connections are opened after that, on the same manager, and the
// process's resident size is read before and after them. QuietServices gives the manager fixed
// answers.
class QuietServices : public ManagerServices {
public:
    Task<PermissionSettings> permission_settings(std::optional<std::string>) override {
        co_return PermissionSettings{std::nullopt, "allowAll"};
    }
    Task<std::optional<std::string>> prompt_end_sound() override { co_return std::nullopt; }
    void play_notification(std::string) override {}
    // Reports success without touching anything: a default-constructed expected<void> holds the
    // success state.
    Task<std::expected<void, settings::SettingsError>> remove_session_records(std::string) override {
        co_return std::expected<void, settings::SettingsError>();
    }
};

fs::path fake_agent() {
    fs::path exe = fs::read_symlink("/proc/self/exe");  // build/bench/bench_acp_manager
    return exe.parent_path().parent_path().parent_path() / "tests" / "fixtures" / "fake_agent.py";
}

settings::AgentEntry agent_with(const std::string& scenario) {
    settings::AgentEntry agent;
    agent.command = "python3";
    agent.args = {fake_agent().string(), scenario};
    return agent;
}

// CPU seconds of this process, and of its thread named `name` (0 when there is none).
double process_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double thread_cpu_seconds(const std::string& name) {
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        if (line != name) continue;
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The thread name may itself hold spaces or parentheses, so the text is cut after the last
        // ')': from "12 (acp-flood) S 1" it leaves "S 1", whose first word is field 3 of the stat
        // line. That is why the count starts at 3.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
        // The kernel counts in clock ticks: at 100 ticks per second, 250 ticks are 2.5 seconds.
        return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    return 0;
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The prefix is six characters long; stol skips the blanks after it and stops at the unit.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// The server's runtime: one io_context run by a few threads.
struct Runtime {
    explicit Runtime(unsigned threads) : work(asio::make_work_guard(context)) {
        for (unsigned i = 0; i < threads; ++i) pool.emplace_back([this] { context.run(); });
    }
    // stop() makes the threads leave run() even with handlers still pending, and the join comes
    // before the context is destroyed, since the threads use it.
    ~Runtime() {
        work.reset();
        context.stop();
        for (auto& t : pool) t.join();
    }
    // Blocks the caller until the task ends, so it is for threads outside the pool. The promise
    // can live on this stack because get() waits for the handler. The handler takes a T, so a task
    // without a value needs a wrapper that returns one; a task that throws yields a
    // default-constructed T.
    template <class F>
    auto run(F make) {
        using T = typename std::invoke_result_t<F&>::value_type;
        std::promise<T> promise;
        auto future = promise.get_future();
        asio::co_spawn(context, make(),
                       [&promise](std::exception_ptr, T value) { promise.set_value(std::move(value)); });
        return future.get();
    }
    // Declared before work and pool because the constructor builds work from it.
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::vector<std::thread> pool;
};

SpawnRequest request(const std::string& id, const std::string& scenario, const fs::path& dir) {
    SpawnRequest r;
    r.session_id = id;
    r.agent = agent_with(scenario);
    r.cwd = dir;
    return r;
}

struct Throughput {
    std::uint64_t relayed = 0;
    // Events the receiver reported as missed when it fell behind; the rate counts them along with
    // relayed.
    std::uint64_t lagged = 0;
    double seconds = 0;
    double process_cpu = 0;     // every thread of the server
    double connection_cpu = 0;  // the connection thread alone
};

Throughput flood(Runtime& rt, AcpManager& manager, int chunks, const fs::path& dir) {
    std::string scenario = "{\"on_prompt\":[{\"flood\":" + std::to_string(chunks) + "}]}";
    if (!rt.run([&] { return manager.spawn_connection(request("flood", scenario, dir)); })) {
        std::fprintf(stderr, "cannot start the fake agent\n");
        std::exit(1);
    }
    // Subscribed before the prompt is sent, so the turn's first events are not lost.
    auto receiver = manager.subscribe_events("flood");
    auto sender = manager.get_command_sender("flood");
    auto start = std::chrono::steady_clock::now();
    double cpu_start = process_cpu_seconds(), connection_start = thread_cpu_seconds("acp-flood");
    rt.run([&]() -> Task<bool> {
        AcpCommand go = AcpCommand::Prompt{"go", {}};
        co_return co_await sender->send(std::move(go));
    });
    Throughput out = rt.run([&]() -> Task<Throughput> {
        Throughput t;
        for (;;) {
            auto next = co_await receiver->recv();
            if (!next) {
                // Falling behind is not the end: the missed events are added up and reading goes
                // on, while another error leaves the loop with the counts so far.
                if (next.error().kind != util::RecvError::Kind::lagged) break;
                t.lagged += next.error().missed;
                continue;
            }
            ++t.relayed;
            if (next->event->kind() == "prompt_end") break;
        }
        co_return t;
    });
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.process_cpu = process_cpu_seconds() - cpu_start;
    // Read before the connection is destroyed: once that thread is gone, thread_cpu_seconds finds
    // no such name and returns 0.
    out.connection_cpu = thread_cpu_seconds("acp-flood") - connection_start;
    rt.run([&]() -> Task<bool> {
        co_await manager.destroy_connection("flood");
        co_return true;
    });
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int chunks = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int idle = argc > 2 ? std::atoi(argv[2]) : 20;
    // The process id keeps two runs at once from sharing a directory.
    fs::path dir = fs::temp_directory_path() / ("kestrova-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    Runtime rt(4);
    ManagerOptions options;
    options.history_dir = dir;
    options.log = [](const std::string& line) {
        if (line.find("WARNING") != std::string::npos) std::fprintf(stderr, "%s\n", line.c_str());
    };
    auto manager = std::make_shared<AcpManager>(rt.context.get_executor(), std::make_shared<QuietServices>(), options);

    Throughput t = flood(rt, *manager, chunks, dir);
    // An event the subscriber skipped still counts: 99,000 relayed and 1,001 lagged over 0.5 s
    // make 200,002 events per second.
    double rate = static_cast<double>(t.relayed + t.lagged) / t.seconds;
    std::printf("flood of %d chunks: %llu relayed to the subscriber, %llu skipped by it (lag), %.3f s\n", chunks,
                static_cast<unsigned long long>(t.relayed), static_cast<unsigned long long>(t.lagged), t.seconds);
    std::printf("events numbered into the EventLog and relayed: %.0f events/s (goal 100000: %s)\n", rate,
                rate >= 100000 ? "met" : "NOT met");
    // On a busy machine the wall clock measures the neighbours too; the CPU
    // the stages used says what they would do on cores of their own.
    double events = static_cast<double>(t.relayed + t.lagged);
    std::printf("cpu: connection thread %.3f s (%.0f events per cpu second), whole server %.3f s\n", t.connection_cpu,
                events / t.connection_cpu, t.process_cpu);
    std::printf("     log subscriber, relay and everything else: %.0f events per cpu second\n",
                events / (t.process_cpu - t.connection_cpu));

    // Taken after the flood, so memory that run left resident is part of the baseline and not
    // charged to the idle connections.
    long before = resident_kib();
    for (int i = 0; i < idle; ++i)
        if (!rt.run([&] { return manager->spawn_connection(request("idle-" + std::to_string(i), "{}", dir)); })) {
            std::fprintf(stderr, "cannot start idle agent %d\n", i);
            return 1;
        }
    long after = resident_kib();
    // Growth in KiB per connection, then in MB: 20,480 KiB over 20 connections is 1,024 KiB each,
    // or 1.00.
    double per_connection = static_cast<double>(after - before) / idle / 1024.0;
    std::printf("%d idle connections: resident memory %ld KiB -> %ld KiB, %.2f MB per connection (goal 2 MB: %s)\n",
                idle, before, after, per_connection, per_connection <= 2.0 ? "met" : "NOT met");

    // The manager is let go before its history directory is removed and before rt's threads are
    // joined at the end of main.
    manager.reset();
    fs::remove_all(dir);
    return rate >= 100000 && per_connection <= 2.0 ? 0 : 1;
}
