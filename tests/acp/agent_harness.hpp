/*
 * Runs an ACP client for tests, alone or connected to an agent in a child process. The client
 * lives on one background thread, and the test thread reaches it by posting work there and waiting
 * on a future. Events arrive through a broadcast receiver, while the fake agent's own reports come
 * back as `_fake/reply` notifications stored by name. The order is fixed: subscribe, create the
 * client, then connect; at the end close the connection, then drop the client.
 */
#pragma once

#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

#include "acp/client.hpp"
#include "jsonrpc/connection.hpp"
#include "platform/process.hpp"
#include "support/io_threads.hpp"
#include "support/log_lines.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace kestrova::acp::test {

using kestrova::test::IoThreads;
using kestrova::test::read_file;
using kestrova::test::spawn_future;
using kestrova::test::TempDir;
using kestrova::test::write_file;

using kestrova::test::LogLines;

// One client on its own single-threaded context, as the connection thread
// runs it, with its event broadcast subscribed.
class ClientHarness {
public:
    // The receiver subscribes before the client exists, so no event of the client comes too early
    // for it. `events_` must stay declared before `receiver_`, because members are initialised in
    // that order.
    explicit ClientHarness(PermissionPolicy policy = PermissionPolicy::auto_approve, ClientOptions options = {})
        : events_(2048), receiver_(events_.subscribe()) {
        options.log = [this](const std::string& line) { log.add(line); };
        client = AcpClient::create(io.executor(), folder.path(), events_, policy, options);
    }
    // Runs f on the client's context and waits for it.
    template <class F>
    auto on_io(F f) {
        // Must not be called from the context itself: its only thread would wait for work that it
        // has to run. An exception thrown by f comes out of get() in the caller.
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        asio::post(io.executor(), [&task] { task(); });
        return result.get();
    }
    ~ClientHarness() {
        // The client is let go on its own thread while `events_` still exists; plain member
        // destruction would take `events_` first, as it is declared later.
        on_io([&] { client.reset(); });
    }

    // Runs a client operation (a coroutine) and waits for its answer.
    template <class F>
    auto call(F make) {
        return spawn_future(io.executor(), std::move(make)).get();
    }
    // The next event, or nothing after 20 s.
    std::optional<AcpEvent> next_event() {
        auto next = spawn_future(io.executor(), [this]() -> Task<std::optional<AcpEvent>> {
            auto event = co_await receiver_.recv();
            // A receiver that yields no event gives the same nullopt as the timeout below.
            if (!event) co_return std::nullopt;
            co_return std::move(*event);
        });
        if (next.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return std::nullopt;
        return next.get();
    }
    // Events already sent, without waiting.
    std::vector<AcpEvent> drain_events() {
        // try_recv runs on the context, as the receiving in next_event does, so the receiver is
        // used from one thread.
        return on_io([this] {
            std::vector<AcpEvent> out;
            while (auto e = receiver_.try_recv()) out.push_back(std::move(*e));
            return out;
        });
    }

    IoThreads io{1};
    TempDir folder;
    LogLines log;
    std::shared_ptr<AcpClient> client;

private:
    EventSender events_;
    util::Broadcast<AcpEvent>::Receiver receiver_;
};

// The scripted agent of tests/fixtures, connected to a client.
class FakeAgent : public ClientHarness {
public:
    explicit FakeAgent(const std::string& scenario, PermissionPolicy policy = PermissionPolicy::auto_approve,
                       ClientOptions options = {})
        : ClientHarness(policy, std::move(options)) {
        start({"python3", {kestrova::test::source_dir().string() + "/tests/fixtures/fake_agent.py", scenario}});
    }
    struct Command {
        std::string program;
        std::vector<std::string> args;
    };
    FakeAgent(Command command, PermissionPolicy policy) : ClientHarness(policy) { start(std::move(command)); }

    ~FakeAgent() {
        // This runs before the base destructor, so the connection is closed before the harness
        // lets go of the client.
        on_io([&] {
            if (connection) connection->close();
        });
    }

    // What the agent reported for the step named `name`, or null after 20 s.
    Json reply(const std::string& name) {
        std::unique_lock lock(mutex_);
        // The condition is tested before waiting, so a reply that came earlier is returned at
        // once. Call this from the test thread: the handler that stores replies needs the
        // context's thread.
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return replies_.contains(name); });
        auto it = replies_.find(name);
        return it == replies_.end() ? Json(nullptr) : it->second;
    }
    // The outcome of the connection's read loop (the agent's output ended).
    std::expected<void, boost::system::error_code> finished() { return running_.get(); }
    std::optional<platform::ExitStatus> exit_status() { return process->wait_for(std::chrono::seconds(20)); }

    std::optional<platform::Process> process;
    std::shared_ptr<jsonrpc::Connection> connection;

private:
    void start(Command command) {
        platform::ProcessSpec spec;
        spec.program = command.program;
        spec.args = command.args;
        // The agent works in the same folder that the client was given.
        spec.cwd = folder.path();
        spec.std_in = platform::Stdio::pipe();
        spec.std_out = platform::Stdio::pipe();
        // The agent's error output goes to that of the test, where a failure of the script can be
        // read.
        spec.std_err = platform::Stdio::inherit();
        auto started = platform::spawn(spec);
        if (!started) throw std::runtime_error(started.error().message());
        process.emplace(std::move(*started));
        on_io([&] {
            // The agent's output is the stream the connection reads, and its input the one it
            // writes.
            connection = jsonrpc::Connection::create(
                asio::posix::stream_descriptor(io.executor(), process->stdout_pipe().release()),
                asio::posix::stream_descriptor(io.executor(), process->stdin_pipe().release()),
                jsonrpc::Connection::Options{"fake-agent", 1024 * 1024, {}, {}});
            // Handlers are registered before the read loop starts below, so the first message
            // already finds them.
            client->register_handlers(*connection);
            connection->on_notification("_fake/reply", [this](Json params) -> Task<void> {
                // There is no suspension point while the lock is held. A second reply under the
                // same name replaces the first.
                std::lock_guard lock(mutex_);
                replies_[params["as"].get<std::string>()] = params["reply"];
                cv_.notify_all();
                co_return;
            });
        });
        running_ = spawn_future(io.executor(), [c = connection]() { return c->run(); });
    }

    // Guards `replies_`, which is written on the context's thread and read on the test's.
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::string, Json> replies_;
    // get() in `finished` uses the future up, so the outcome can be asked for once.
    std::future<std::expected<void, boost::system::error_code>> running_;
};

}  // namespace kestrova::acp::test
