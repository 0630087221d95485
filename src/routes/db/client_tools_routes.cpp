#include "routes/db/client_tools_routes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "http/json_body.hpp"
#include "routes/with_context.hpp"
#include "util/utf8.hpp"

namespace kestrova::routes::db {

namespace jobs = kestrova::db::jobs;
namespace tools = kestrova::db::client_tools;

namespace {

nlohmann::ordered_json version_json(const tools::CliToolVersion& v) {
    nlohmann::ordered_json out;
    out["tool"] = tools::tool_text(v.tool);
    out["version"] = v.version;
    out["platform"] = tools::platform_text(v.platform);
    out["downloadUrl"] = v.downloadUrl;
    out["sha256"] = v.sha256;
    out["binarySubpath"] = v.binarySubpath;
    out["archiveKind"] = tools::archive_kind_text(v.archiveKind);
    return out;
}

// Records the installer's outcome, whatever the job's status is by then.
Task<void> run_install_job(tools::CliToolVersion version, std::shared_ptr<jobs::Job> job,
                           tools::InstallOptions options) {
    auto installing = tools::install(std::move(version), options);
    auto installed = co_await std::move(installing);
    auto info = co_await job->lock();
    info->finishedAt = jobs::unix_seconds_now();
    if (installed) {
        info->status = jobs::JobStatus::succeeded;
        info->outputPath = utf8::to_lossy(installed->string());
        info->progress = 1.0f;
    } else {
        info->status = jobs::JobStatus::failed;
        info->error = installed.error().display();
    }
    jobs::JobInfo copy = *info;
    info.unlock();
    job->publish(std::move(copy));
}

}  // namespace

Task<http::Response> list_cli_tools(const DbClientToolsContext& ctx, http::Request&) {
    auto entries = ctx.catalog();
    auto answer = nlohmann::ordered_json::array();
    for (const auto& entry : entries) {
        nlohmann::ordered_json package;
        package["tool"] = tools::tool_text(entry.tool);
        package["displayName"] = entry.displayName;
        package["license"] = entry.license;
        package["versions"] = nlohmann::ordered_json::array();
        for (const auto& v : entry.versions) package["versions"].push_back(version_json(v));
        auto resolving = tools::resolve_dump_tool(entry.tool, ctx.tools);
        auto found = co_await std::move(resolving);
        package["resolvedPath"] = found ? nlohmann::ordered_json(utf8::to_lossy(found->string())) : nullptr;
        answer.push_back(std::move(package));
    }
    nlohmann::ordered_json body;
    body["tools"] = std::move(answer);
    co_return http::json_text(200, body.dump());
}

Task<http::Response> install_cli_tool(const DbClientToolsContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<settings::InstallBody>(req);
    if (!body) co_return std::move(body.error());
    auto entries = ctx.catalog();
    auto chosen = tools::version_for_current_platform(entries, body->tool);
    if (!chosen) co_return http::error(404, "no version available for current platform");
    if (body->version && *body->version != chosen->version) {
        chosen.reset();
        for (const auto& entry : entries) {
            if (entry.tool != body->tool) continue;
            for (const auto& v : entry.versions)
                if (v.version == *body->version && v.platform == tools::current_platform()) {
                    chosen = v;
                    break;
                }
            break;
        }
        if (!chosen) co_return http::error(404, "requested version not in catalog");
    }
    auto [job_id, job] = jobs::create_job(*ctx.jobs, jobs::JobKind::install_tool, std::nullopt);
    {
        auto info = co_await job->lock();
        info->status = jobs::JobStatus::running;
        info->message = "installing " + std::string(tools::tool_variant_name(chosen->tool)) + " " + chosen->version;
    }
    auto task = run_install_job(std::move(*chosen), job, ctx.install);
    asio::co_spawn(co_await asio::this_coro::executor, std::move(task), asio::detached);
    co_return http::json_text(202, "{\"jobId\":" + http::json_quote(job_id) + "}");
}

void add_db_client_tools_routes(http::Router& r, std::shared_ptr<const DbClientToolsContext> ctx) {
    r.route("/api/db/cli-tools").get(with_context(ctx, list_cli_tools));
    r.route("/api/db/cli-tools/install").post(with_context(ctx, install_cli_tool));
}

}  // namespace kestrova::routes::db
