/*
 * Assembles the application over a temporary configuration folder and serves it from a TestServer.
 * The constructor fills the state, lets the test adjust it, builds the route table and only then
 * starts serving, so no request meets a half-built state. Afterwards live() reads the settings in
 * memory and saved() reads the file, which lets a test compare the two.
 */
#include "support/test_app.hpp"

#include "app/app_state.hpp"
#include "app/routes.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"
#include "support/io_threads.hpp"
#include "watch/file_watcher_manager.hpp"

namespace kestrova::test {

TestApp::TestApp(Options options) : xdg_("XDG_CONFIG_HOME", dir_.path().string()) {
    std::filesystem::create_directories(dir());
    state_ = std::make_shared<AppState>();
    state_->settings = std::make_shared<settings::SettingsHandle>(std::move(options.document), settings_file());
    state_->boot_id = "00000000-0000-4000-8000-000000000000";
    state_->listen_host = std::move(options.listen_host);
    state_->file_watchers = std::make_shared<watch::FileWatcherManager>();
    if (options.prepare) options.prepare(*state_);
    // Runs after prepare, so a manager set there is kept, and the default one is built from
    // whatever secret store and tunnels prepare left in the state.
    if (!state_->db_manager) state_->db_manager = app::make_db_manager(state_->secret_store, state_->db_tunnels);
    http::Handler web_client = std::move(options.web_client);
    if (!web_client)
        web_client = [](http::Request&) -> Task<http::Response> { co_return http::text(200, "web client"); };
    auto app = app::build_application(state_, std::move(web_client));
    if (!app) {
        std::string problems;
        for (const auto& p : app.error()) problems += p + "\n";
        throw std::runtime_error("the route table does not build:\n" + problems);
    }
    handler_ = *app;
    server_ = std::make_unique<TestServer>(handler_, http::ServerLimits{}, 4, state_->listening_ports);
}

// The server goes first: its last requests may still use the state.
TestApp::~TestApp() { server_.reset(); }

settings::AppSettings TestApp::live() const {
    return run_task([state = state_]() -> Task<settings::AppSettings> { co_return *co_await state->settings->read(); });
}

std::optional<settings::AppSettings> TestApp::saved() const {
    // The constructor does not write this file itself, so nullopt tells a test that nothing was
    // saved.
    if (!std::filesystem::exists(settings_file())) return std::nullopt;
    return settings::load_settings(settings_file()).value();
}

}  // namespace kestrova::test
