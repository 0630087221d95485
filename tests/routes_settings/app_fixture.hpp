#pragma once

// The whole HTTP surface of the server in this process, over a temporary
// configuration folder: the settings handle saves into it and the sounds
// folder lives in it. Shared by the settings, auth and sound route tests.

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "app/app_state.hpp"
#include "app/routes.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "support/http_client.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "http/server.hpp"
#include "support/test_server.hpp"

namespace kestrova::test {

// Like TestServer, but its threads leave the context only once every piece of
// work is done, so that a blocking job still finishing its hand-back never
// meets a destroyed context.
class InProcessServer {
public:
    explicit InProcessServer(http::Handler app, int threads) : server_(std::move(app)) {
        boost::asio::ip::tcp::acceptor acceptor(context_, {boost::asio::ip::make_address("127.0.0.1"), 0});
        port_ = acceptor.local_endpoint().port();
        served_ = boost::asio::co_spawn(context_, server_.serve(std::move(acceptor)), boost::asio::use_future);
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
    }
    ~InProcessServer() {
        server_.shutdown();
        served_.get();
        for (auto& t : threads_) t.join();
    }
    std::uint16_t port() const { return port_; }

private:
    boost::asio::io_context context_;
    http::Server server_;
    std::future<void> served_;
    std::vector<std::thread> threads_;
    std::uint16_t port_ = 0;
};

class AppFixture {
public:
    explicit AppFixture(settings::AppSettings document = settings::default_settings())
        : xdg_("XDG_CONFIG_HOME", dir_.path().string()) {
        state_ = std::make_shared<AppState>();
        state_->settings = std::make_shared<settings::SettingsHandle>(std::move(document), settings_file());
        state_->boot_id = "00000000-0000-4000-8000-000000000000";
        state_->listen_host = "127.0.0.1";
        auto app = app::build_application(state_, [](http::Request&) -> Task<http::Response> {
            co_return http::text(200, "web client");
        });
        handler_ = *app;
        server_ = std::make_unique<InProcessServer>(*app, 4);
    }

    std::filesystem::path config_dir() const { return dir_.path() / "kestrova"; }
    std::filesystem::path settings_file() const { return config_dir() / "settings.json"; }
    AppState& state() { return *state_; }
    std::uint16_t port() const { return server_->port(); }
    HttpClient client() const { return HttpClient(server_->port()); }
    // The application without a socket, for requests no loopback client can make.
    const http::Handler& handler() const { return handler_; }

private:
    TempDir dir_;
    ScopedEnv xdg_;
    std::shared_ptr<AppState> state_;
    http::Handler handler_;
    std::unique_ptr<InProcessServer> server_;
};

inline HttpRequest json_request(std::string method, std::string target, std::string body,
                                std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("content-type", "application/json");
    return HttpRequest{std::move(method), std::move(target), std::move(headers), std::move(body)};
}

// The "name=value" part of a Set-Cookie value.
inline std::string cookie_pair(const std::string& set_cookie) { return set_cookie.substr(0, set_cookie.find(';')); }

}  // namespace kestrova::test
