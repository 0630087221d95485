#include "support/test_server.hpp"

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_future.hpp>

#include "http/loopback_client.hpp"
#include "http/server.hpp"
#include "util/io_context_group.hpp"

namespace kestrova::test {

using asio::ip::tcp;

struct TestServer::Impl {
    explicit Impl(int threads) : connections(static_cast<std::size_t>(threads), "test-io") {}
    asio::io_context ioc;
    // Connections run on these, as in the server.
    util::IoContextGroup connections;
    std::unique_ptr<http::Server> server;
    std::future<void> served;
    std::thread acceptor_thread;
    bool stopped = false;
};

TestServer::TestServer(http::Handler app, int threads) : TestServer(std::move(app), http::ServerLimits{}, threads) {}

TestServer::TestServer(http::Handler app, http::ServerLimits limits, int threads,
                       std::shared_ptr<http::ListeningPorts> listening_ports)
    : impl_(std::make_unique<Impl>(threads)) {
    impl_->server = std::make_unique<http::Server>(std::move(app), limits, std::move(listening_ports));
    tcp::acceptor acceptor(impl_->ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port_ = acceptor.local_endpoint().port();
    impl_->served = asio::co_spawn(
        impl_->ioc, impl_->server->serve(std::move(acceptor), impl_->connections.executors()), asio::use_future);
    impl_->acceptor_thread = std::thread([this] { impl_->ioc.run(); });
}

void TestServer::shutdown() {
    if (impl_->stopped) return;
    impl_->stopped = true;
    impl_->server->shutdown();
    impl_->served.get();
    // Idle connections to local services would be waited for until their idle time passed.
    for (const auto& executor : impl_->connections.executors())
        asio::post(executor,
                   [executor] { http::close_idle_connections(asio::query(executor, asio::execution::context)); });
    // The threads leave once every piece of work is done, so that a blocking
    // job still finishing its hand-back never meets a destroyed context.
    impl_->connections.finish_when_idle();
    impl_->connections.join();
    impl_->acceptor_thread.join();
}

TestServer::~TestServer() { shutdown(); }

http::Response run_handler(const http::Handler& handler, http::Request& req) {
    asio::io_context ioc;
    auto fut = asio::co_spawn(ioc, handler(req), asio::use_future);
    ioc.run();
    return fut.get();
}

}  // namespace kestrova::test
