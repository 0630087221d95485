#pragma once

// The server's whole HTTP surface in this process, over a temporary settings
// file, with the project routes' collaborators open to a test: the file
// watchers' timings and what deleting a project asks of other layers. Shared
// by the project, search and watch route tests.

#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/routes.hpp"
#include "projects/project_cleanup.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"
#include "support/http_client.hpp"
#include "support/io_threads.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"
#include "watch/file_watcher_manager.hpp"

namespace kestrova::test {

inline settings::SettingsProject project_record(std::string id, std::string path, std::int32_t sort_order = 0) {
    settings::SettingsProject p;
    p.id = std::move(id);
    p.path = std::move(path);
    p.name = p.id;
    p.sortOrder = sort_order;
    p.createdAt = "2024-05-01 08:00:00";
    p.lastOpened = "2024-05-01 08:00:00";
    return p;
}

inline settings::SettingsSession session_record(std::string id, std::string project_id) {
    settings::SettingsSession s;
    s.id = std::move(id);
    s.projectId = std::move(project_id);
    s.title = "tab";
    s.createdAt = "2024-05-01 08:00:00";
    s.updatedAt = "2024-05-01 08:00:00";
    return s;
}

struct ProjectAppOptions {
    settings::AppSettings document = settings::default_settings();
    watch::FileWatcherManager::Options watchers{};
    std::shared_ptr<const projects::ProjectCleanup> cleanup;  // unset: the server's own
};

class ProjectApp {
public:
    using Options = ProjectAppOptions;

    explicit ProjectApp(Options options = {}) {
        std::filesystem::create_directories(dir());
        state_ = std::make_shared<AppState>();
        state_->settings = std::make_shared<settings::SettingsHandle>(std::move(options.document), settings_file());
        state_->boot_id = "00000000-0000-4000-8000-000000000000";
        state_->listen_host = "127.0.0.1";
        state_->file_watchers = std::make_shared<watch::FileWatcherManager>(std::move(options.watchers));
        if (options.cleanup) state_->project_cleanup = std::move(options.cleanup);
        auto app = app::build_application(state_, [](http::Request&) -> Task<http::Response> {
            co_return http::text(200, "web client");
        });
        server_ = std::make_unique<TestServer>(*app, 4);
    }

    // A folder of the test's own, beside the configuration folder.
    std::filesystem::path dir() const { return dir_.path() / "work"; }
    std::filesystem::path settings_file() const { return dir_.path() / "config" / "settings.json"; }
    std::shared_ptr<AppState> state() const { return state_; }
    HttpClient client() const { return HttpClient(server_->port()); }

    // The live document's projects and sessions.
    std::pair<std::vector<settings::SettingsProject>, std::vector<settings::SettingsSession>> live() const {
        return run_task([state = state_]() -> Task<std::pair<std::vector<settings::SettingsProject>,
                                                                    std::vector<settings::SettingsSession>>> {
            auto doc = co_await state->settings->read();
            co_return std::pair{doc->projects, doc->sessions};
        });
    }
    // What the last save wrote, when the file exists.
    std::optional<settings::AppSettings> saved() const {
        if (!std::filesystem::exists(settings_file())) return std::nullopt;
        return settings::load_settings(settings_file()).value();
    }

private:
    TempDir dir_;
    std::shared_ptr<AppState> state_;
    std::unique_ptr<TestServer> server_;
};

inline HttpRequest json_request(std::string method, std::string target, std::string body) {
    return HttpRequest{std::move(method), std::move(target), {{"content-type", "application/json"}}, std::move(body)};
}

inline nlohmann::ordered_json json_of(const HttpResponse& res) { return nlohmann::ordered_json::parse(res.body); }

// A query value with everything but unreserved characters percent-encoded.
inline std::string url_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace kestrova::test
