/*
 * Runs the two terminal servers being compared, each as a child process that can be measured by
 * its process id. For Kestrova the program starts itself again with --serve, and parent and child
 * talk over pipes in lines: first the port, then one id for each command sent. Jupyter is started
 * from a temporary folder and driven over HTTP with a fixed token. Both constructors return only
 * once their server is ready for requests, and throw if it does not get that far.
 */
#include "peers.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "bench_support.hpp"
#include "http/server.hpp"
#include "routes/terminals/terminals.hpp"
#include "terminal/terminal_manager.hpp"
#include "util/io_context_group.hpp"

namespace bench {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace kestrova;

namespace {

constexpr const char* jupyter_token = "bench-token";
// An absolute path, so a different python3 earlier in PATH is not picked up.
constexpr const char* debian_python = "/usr/bin/python3";

// Runs the coroutine to its end on a context of its own, so the result is ready when run returns.
// A failure becomes a line starting with "error", which KestrovaServer::start_terminal recognises
// and throws.
std::string new_terminal(terminal::TerminalManager& manager, const std::string& command) {
    asio::io_context ioc;
    auto id = asio::co_spawn(ioc,
                             manager.create_terminal("bench", "/", "/bin/sh", std::vector<std::string>{"-c", command}),
                             asio::use_future);
    ioc.run();
    auto result = id.get();
    return result ? *result : std::string("error: ") + result.error().message();
}

// Server threads of the measured process; the peers were measured on two cores.
unsigned server_threads() {
    const char* env = std::getenv("BENCH_SERVER_THREADS");
    // Two threads unless the variable is set; a value that is not a number makes stoul throw.
    return env ? static_cast<unsigned>(std::stoul(env)) : 2;
}

}  // namespace

int serve_terminals() {
    auto manager = std::make_shared<terminal::TerminalManager>();
    asio::io_context ioc;
    http::Router router;
    router.route("/ws/{id}").get([manager](http::Request& req) -> Task<http::Response> {
        co_return routes::terminals::terminal_ws(req, manager, std::string(*req.param("id")), {});
    });
    http::Server server(std::move(router).handler());
    asio::ip::tcp::acceptor acceptor(ioc, {asio::ip::make_address("127.0.0.1"), 0});
    // The acceptor is already listening, so the parent may connect as soon as it reads this line.
    // The port must be printed before the acceptor is moved away, and endl flushes it into the
    // pipe.
    std::cout << acceptor.local_endpoint().port() << std::endl;
    // Connections on one single-threaded context per server thread, as the server runs them.
    util::IoContextGroup connections(server_threads(), "http-io");
    auto served = asio::co_spawn(ioc, server.serve(std::move(acceptor), connections.executors()), asio::use_future);
    // Accepting runs on its own thread because this one blocks on standard input below.
    std::thread accepting([&ioc] { ioc.run(); });

    for (std::string command; std::getline(std::cin, command);)
        std::cout << new_terminal(*manager, command) << std::endl;

    // The order matters: serve can finish only while the context still runs, so the context is
    // stopped after the wait, and the thread is joined last.
    server.shutdown();
    served.wait();
    ioc.stop();
    accepting.join();
    return 0;
}

KestrovaServer::KestrovaServer() {
    platform::ProcessSpec spec;
    // The link is resolved here because in the child, or under taskset, /proc/self/exe would name
    // whatever runs there.
    spec.program = fs::read_symlink("/proc/self/exe").string();
    spec.args = {"--serve"};
    spec.std_in = platform::Stdio::pipe();
    spec.std_out = platform::Stdio::pipe();
    spec.std_err = std::getenv("BENCH_VERBOSE") ? platform::Stdio::inherit() : platform::Stdio::null();
    pin_to_server_cpus(spec);
    auto process = platform::spawn(spec);
    if (!process) throw std::runtime_error("cannot start the terminal server");
    process_.emplace(std::move(*process));
    to_child_ = std::move(process_->stdin_pipe());
    from_child_ = std::move(process_->stdout_pipe());
    // Blocks until the child has printed its port, which also means that it is listening.
    port_ = static_cast<unsigned short>(std::stoul(read_line()));
}

KestrovaServer::~KestrovaServer() {
    // Closing the pipe ends the child's input loop and so starts its shutdown; waiting first would
    // only use up the ten seconds.
    to_child_.reset();
    process_->wait_for(std::chrono::seconds(10));
}

std::string KestrovaServer::start_terminal(const std::string& command) {
    // The command must not contain a line break: the child would take it as two commands and
    // answer with two ids, and later calls would read the wrong one.
    if (!platform::write_all(to_child_.get(), command + "\n")) throw std::runtime_error("the terminal server is gone");
    auto id = read_line();
    if (id.starts_with("error")) throw std::runtime_error(id);
    return id;
}

std::string KestrovaServer::read_line() {
    // Reads byte by byte so that nothing past the line break is taken from the pipe and lost to
    // the next call. End of input before any text and an empty line both throw.
    std::string line;
    char c = 0;
    while (::read(from_child_.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
    if (line.empty()) throw std::runtime_error("the terminal server said nothing");
    return line;
}

bool JupyterServer::available() {
    platform::ProcessSpec spec;
    spec.program = debian_python;
    // The import itself is the test: a missing module makes Python exit with an error. Failing to
    // start or taking over 30 seconds also counts as not available.
    spec.args = {"-c", "import jupyter_server, terminado"};
    auto process = platform::spawn(spec);
    if (!process) return false;
    auto status = process->wait_for(std::chrono::seconds(30));
    return status && status->success();
}

JupyterServer::JupyterServer() {
    char pattern[] = "/tmp/bench-jupyter-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    std::ofstream(folder_ / "jupyter_server_config.py")
        << "c.ServerApp.terminado_settings = {'shell_command': ['/bin/sh']}\n";
    port_ = free_port();
    platform::ProcessSpec spec;
    spec.program = debian_python;
    // Without retries Jupyter fails if the port has been taken meanwhile, instead of moving to one
    // that port_ does not name.
    spec.args = {"-m",
                 "jupyter_server",
                 "--no-browser",
                 "--allow-root",
                 "--port=" + std::to_string(port_),
                 "--port-retries=0",
                 "--ip=127.0.0.1",
                 std::string("--ServerApp.token=") + jupyter_token,
                 "--ServerApp.root_dir=" + folder_.string(),
                 "--config=" + (folder_ / "jupyter_server_config.py").string()};
    // Sends the configuration, data and runtime folders, and the home folder below, to the
    // temporary one, so a user's own Jupyter settings do not affect the measurement.
    for (const char* name : {"JUPYTER_CONFIG_DIR", "JUPYTER_DATA_DIR", "JUPYTER_RUNTIME_DIR"})
        spec.env_set.emplace_back(name, folder_.string());
    spec.env_set.emplace_back("HOME", folder_.string());
    spec.cwd = folder_;
    spec.std_err = std::getenv("BENCH_VERBOSE") ? platform::Stdio::inherit() : platform::Stdio::null();
    pin_to_server_cpus(spec);
    auto process = platform::spawn(spec);
    if (!process) throw std::runtime_error("cannot start Jupyter Server");
    process_.emplace(std::move(*process));
    auto deadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        try {
            // Throws while nothing is listening yet, which here just means trying again.
            if (http_request(port_, "GET", "/api/status", std::string("token ") + jupyter_token).status == 200) return;
        } catch (const std::exception&) {
        }
        // The wait serves as the 100 ms pause between attempts and also notices a server that has
        // exited, so a failed start is reported before the 60 seconds are over.
        if (Clock::now() > deadline || process_->wait_for(std::chrono::milliseconds(100)))
            throw std::runtime_error("Jupyter Server did not start");
    }
}

JupyterServer::~JupyterServer() {
    // The process object goes first, because the folder removed next is the server's working
    // folder and holds its configuration.
    process_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

std::string JupyterServer::start_terminal() {
    auto answer = http_request(port_, "POST", "/api/terminals", std::string("token ") + jupyter_token);
    if (answer.status != 200) throw std::runtime_error("Jupyter terminal: " + std::to_string(answer.status));
    return nlohmann::json::parse(answer.body).at("name").get<std::string>();
}

void JupyterServer::delete_terminal(const std::string& name) {
    http_request(port_, "DELETE", "/api/terminals/" + name, std::string("token ") + jupyter_token);
}

std::string JupyterServer::socket_target(const std::string& name) const {
    // The token travels in the address because the WebSocket clients here send no authorization
    // header.
    return "/terminals/websocket/" + name + "?token=" + jupyter_token;
}

}  // namespace bench
