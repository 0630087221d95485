#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "http/router.hpp"
#include "settings/app_settings.hpp"
#include "support/http_client.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace kestrova::test {

struct TestAppOptions {
    settings::AppSettings document = settings::default_settings();
    std::string listen_host = "127.0.0.1";
    // Runs on the state before the application is built: managers with test
    // timings, caches the test looks into.
    std::function<void(AppState&)> prepare;
    // What the web client's routes answer; unset: 200 "web client".
    http::Handler web_client;
};

// The server's whole HTTP surface in this process, on a test server, over a
// temporary configuration folder: XDG_CONFIG_HOME points there for the test's
// life, so the settings file and the sounds folder live in it.
class TestApp {
public:
    using Options = TestAppOptions;

    explicit TestApp(Options options = {});
    ~TestApp();
    TestApp(const TestApp&) = delete;
    TestApp& operator=(const TestApp&) = delete;

    // A folder of the test's own, beside the configuration folder.
    std::filesystem::path dir() const { return dir_.path() / "work"; }
    std::filesystem::path config_dir() const { return dir_.path() / "kestrova"; }
    std::filesystem::path settings_file() const { return config_dir() / "settings.json"; }

    AppState& state() { return *state_; }
    const std::shared_ptr<AppState>& shared_state() const { return state_; }
    std::uint16_t port() const { return server_->port(); }
    HttpClient client() const { return HttpClient(server_->port()); }
    // The application without a socket, for requests no loopback client can make.
    const http::Handler& handler() const { return handler_; }

    // The live settings document.
    settings::AppSettings live() const;
    // What the last save wrote, when the file exists.
    std::optional<settings::AppSettings> saved() const;

private:
    TempDir dir_;
    ScopedEnv xdg_;
    std::shared_ptr<AppState> state_;
    http::Handler handler_;
    std::unique_ptr<TestServer> server_;
};

}  // namespace kestrova::test
