#include "acp_manager/agent_test.hpp"

#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "acp/client.hpp"
#include "jsonrpc/connection.hpp"
#include "platform/process.hpp"
#include "platform/temp_folder.hpp"
#include "terminal/agent_process.hpp"
#include "util/blocking_pool.hpp"
#include "util/oneshot.hpp"
#include "util/with_timeout.hpp"

namespace kestrova::acp_manager {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Reply = util::OneShot<AgentTestResult>;

AgentTestResult failure(std::string text) { return {false, nullptr, std::move(text)}; }

Json initialize_params() {
    return Json{{"protocolVersion", 1},
                {"clientCapabilities", {{"fs", {{"readTextFile", true}, {"writeTextFile", true}}}, {"terminal", true}}},
                {"clientInfo", {{"name", "kestrova-test"}, {"version", "0.1.0"}}}};
}

// The agent's description of itself from an `initialize` answer: null when it
// gave none; nullopt when it is not the protocol's implementation record.
std::optional<Json> agent_info_of(const Json& answer) {
    auto info = answer.is_object() ? answer.find("agentInfo") : answer.end();
    if (!answer.is_object() || info == answer.end() || info->is_null()) return Json(nullptr);
    if (!info->is_object()) return std::nullopt;
    auto name = info->find("name");
    auto version = info->find("version");
    auto title = info->find("title");
    if (name == info->end() || !name->is_string() || version == info->end() || !version->is_string())
        return std::nullopt;
    if (title != info->end() && !title->is_string() && !title->is_null()) return std::nullopt;
    return Json{{"name", *name}, {"title", title == info->end() ? Json(nullptr) : *title}, {"version", *version}};
}

// One initialize exchange over the connection; the answer goes to `reply`.
Task<void> exchange_initialize(std::shared_ptr<jsonrpc::Connection> connection, Reply::Sender reply) {
    auto answer = co_await connection->request("initialize", initialize_params());
    AgentTestResult result;
    if (!answer) {
        result = failure("Initialize failed: " + answer.error().display());
    } else if (auto info = agent_info_of(*answer)) {
        result = {true, std::move(*info), std::nullopt};
    } else {
        result = failure("Initialize failed: the agent's description of itself is not valid");
    }
    reply.send(std::move(result));
    connection->close();
}

// The protocol side of one test: the client and its connection on a context
// of their own, run by a thread of their own, so that nothing of the agent's
// traffic reaches the server's runtime. The thread ends once the connection
// has ended; stop() ends it from the outside.
class InitializeThread {
public:
    InitializeThread(platform::Fd agent_stdin, platform::Fd agent_stdout, const fs::path& cwd, Reply::Sender reply) {
        // Nobody listens to the events the client makes of the agent's updates.
        acp::EventSender events(16);
        auto client = acp::AcpClient::create(context_.get_executor(), cwd, events, acp::PermissionPolicy::auto_approve);
        connection_ = jsonrpc::Connection::create(asio::posix::stream_descriptor(context_, agent_stdout.release()),
                                                  asio::posix::stream_descriptor(context_, agent_stdin.release()),
                                                  jsonrpc::Connection::Options{.name = "kestrova-test-agent"});
        connection_->on_request("session/request_permission",
                                [client](Json params) { return client->request_permission(std::move(params)); });
        connection_->on_request("fs/read_text_file",
                                [client](Json params) { return client->read_text_file(std::move(params)); });
        connection_->on_request("fs/write_text_file",
                                [client](Json params) { return client->write_text_file(std::move(params)); });
        connection_->on_notification("session/update",
                                     [client](Json params) { return client->session_notification(std::move(params)); });

        asio::co_spawn(
            context_, [c = connection_]() { return c->run(); }, asio::detached);
        asio::co_spawn(context_, exchange_initialize(connection_, std::move(reply)), asio::detached);
        try {
            thread_ = std::thread([this] { context_.run(); });
        } catch (const std::system_error&) {
            // Without its thread the exchange never runs; dropping it closes the reply.
            connection_.reset();
            context_.stop();
        }
    }
    ~InitializeThread() { stop_and_join(); }
    InitializeThread(const InitializeThread&) = delete;
    InitializeThread& operator=(const InitializeThread&) = delete;

    // Blocking: closes the connection on its own thread and waits for the thread.
    void stop_and_join() {
        if (!thread_.joinable()) return;
        asio::post(context_, [c = connection_] { c->close(); });
        thread_.join();
    }

private:
    asio::io_context context_{1};
    std::shared_ptr<jsonrpc::Connection> connection_;
    std::thread thread_;
};

}  // namespace

Task<AgentTestResult> run_agent_test(AgentTestRequest request) {
    return run_agent_test(std::move(request), AgentTestOptions{});
}

Task<AgentTestResult> run_agent_test(AgentTestRequest request, AgentTestOptions options) {
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + options.limit;
    auto timed_out = failure("Agent test timed out after " +
                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options.limit).count()) +
                             " seconds");
    const fs::path cwd = options.cwd ? *options.cwd : platform::temporary_folder();

    auto start = [&]() noexcept {
        return terminal::spawn_agent_process(request.command, request.args, request.env, cwd.string());
    };
    auto started = co_await util::run_blocking(std::move(start));
    if (!started) co_return failure(started.error().message());
    platform::Process& process = *started;
    // Whatever happens below, the agent and everything in its group end before the answer.
    auto end_agent = [&process]() noexcept { process.terminate_group(std::chrono::milliseconds(0)); };

    platform::Fd agent_stdin = std::move(process.stdin_pipe());
    platform::Fd agent_stdout = std::move(process.stdout_pipe());
    if (!agent_stdin || !agent_stdout) {
        co_await util::run_blocking(end_agent);
        co_return failure(agent_stdin ? "No stdout" : "No stdin");
    }

    auto reply = Reply::create();
    InitializeThread thread(std::move(agent_stdin), std::move(agent_stdout), cwd, std::move(reply.first));
    auto left = std::max(deadline - clock::now(), clock::duration::zero());
    auto wait = reply.second.wait();
    auto answer = co_await util::with_timeout(std::move(wait), left);

    auto finish = [&]() noexcept {
        end_agent();
        thread.stop_and_join();
    };
    co_await util::run_blocking(std::move(finish));
    if (!answer) co_return timed_out;
    if (!*answer) co_return failure("Test thread died");
    co_return std::move(**answer);
}

std::string agent_test_json(const AgentTestResult& result) {
    Json out{{"success", result.success},
             {"agentInfo", result.agent_info},
             {"error", result.error ? Json(*result.error) : Json(nullptr)}};
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace kestrova::acp_manager
