#include "routes/agents.hpp"

#include "agents/definitions.hpp"
#include "http/router.hpp"
#include "platform/config_dir.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::routes::agents {

namespace {

// The value of a query key; nullopt when it is missing or given twice.
std::optional<std::string> single_query_value(std::string_view query, std::string_view key) {
    std::optional<std::string> found;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        auto eq = pair.find('=');
        auto k = http::percent_decode(pair.substr(0, eq), true);
        if (!k || *k != key) continue;
        if (found) return std::nullopt;
        auto v = http::percent_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
        if (!v) return std::nullopt;
        found = std::move(*v);
    }
    return found;
}

}  // namespace

Task<http::Response> list_agents(ProjectPath project) {
    if (!project) co_return http::error(404, "Project not found");
    auto list = [folder = *project]() noexcept {
        return ::kestrova::agents::agent_definitions_json(
            ::kestrova::agents::list_agent_definitions(folder, platform::home_dir_or_root()));
    };
    co_return http::json_text(200, co_await util::run_blocking(std::move(list)));
}

Task<http::Response> delete_agent(const http::Request& req, std::function<Task<ProjectPath>()> lookup) {
    auto source = single_query_value(req.query, "source");
    auto name = single_query_value(req.query, "name");
    if (!source || !name) co_return http::text(400, "Failed to deserialize query string: missing field or duplicate field");
    if (auto ok = ::kestrova::agents::check_delete_request(*source, *name); !ok)
        co_return http::error(ok.error().status, ok.error().message);
    ProjectPath project = co_await lookup();
    if (!project) co_return http::error(404, "Project not found");
    auto remove = [source = *source, folder = *project, name = *name]() noexcept {
        return ::kestrova::agents::delete_agent_definition(source, folder, platform::home_dir_or_root(), name);
    };
    auto removed = co_await util::run_blocking(std::move(remove));
    if (!removed) co_return http::error(removed.error().status, removed.error().message);
    co_return http::empty(204);
}

}  // namespace kestrova::routes::agents
