/*
 * Answers two requests about database client programs: one lists the catalog together with the
 * dump program found for each entry, the other starts an install and answers before it has
 * finished. The install handler picks a catalog version, creates a job, marks it running and
 * starts a detached coroutine that writes the outcome into the same job and publishes it. Both
 * sides reach the job's info through its lock.
 */
#include "routes/db/client_tools_routes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "http/json_body.hpp"
#include "record/api.hpp"
#include "routes/db/answers.hpp"
#include "routes/db/requests.hpp"
#include "routes/with_context.hpp"
#include "util/utf8.hpp"

namespace kestrova::routes::db {

namespace jobs = kestrova::db::jobs;
namespace tools = kestrova::db::client_tools;

namespace {

CliToolVersionAnswer version_answer(const tools::CliToolVersion& v) {
    return CliToolVersionAnswer{std::string(tools::tool_text(v.tool)),
                                v.version,
                                std::string(tools::platform_text(v.platform)),
                                v.downloadUrl,
                                v.sha256,
                                v.binarySubpath,
                                std::string(tools::archive_kind_text(v.archiveKind))};
}

// Records the installer's outcome, whatever the job's status is by then.
Task<void> run_install_job(tools::CliToolVersion version, std::shared_ptr<jobs::Job> job,
                           tools::InstallOptions options) {
    // This coroutine runs detached and can outlast the request that started it, so the version,
    // the job pointer and the options are parameters held by value in its own frame.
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
    // The copy is taken under the lock and published after it is released, so publish gets the
    // state exactly as set here without running inside the job's lock.
    jobs::JobInfo copy = *info;
    info.unlock();
    job->publish(std::move(copy));
}

}  // namespace

Task<http::Response> list_cli_tools(const DbClientToolsContext& ctx, http::Request&) {
    auto entries = ctx.catalog();
    CliToolsAnswer answer;
    for (const auto& entry : entries) {
        CliToolAnswer package{std::string(tools::tool_text(entry.tool)), entry.displayName, entry.license, {}, {}};
        for (const auto& v : entry.versions) package.versions.push_back(version_answer(v));
        auto resolving = tools::resolve_dump_tool(entry.tool, ctx.tools);
        auto found = co_await std::move(resolving);
        // When nothing is found the path stays unset and the entry is still listed, so one missing
        // program does not fail the whole answer.
        if (found) package.resolvedPath = utf8::to_lossy(found->string());
        answer.tools.push_back(std::move(package));
    }
    co_return http::json_text(200, record::to_json_text(answer));
}

Task<http::Response> install_cli_tool(const DbClientToolsContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<InstallBody>(req);
    if (!body) co_return std::move(body.error());
    auto entries = ctx.catalog();
    auto chosen = tools::version_for_current_platform(entries, body->tool);
    if (!chosen) co_return http::error(404, "no version available for current platform");
    // The pick for this platform stands when the body names no version or that same one. Otherwise
    // the search starts from empty: with "16.2" picked and "15.4" asked for, a catalog without
    // "15.4" gives 404 and does not fall back to "16.2".
    if (body->version && *body->version != chosen->version) {
        chosen.reset();
        for (const auto& entry : entries) {
            if (entry.tool != body->tool) continue;
            for (const auto& v : entry.versions)
                if (v.version == *body->version && v.platform == tools::current_platform()) {
                    chosen = v;
                    break;
                }
            // Ends the outer loop whether or not a version matched, so just the first entry of the
            // tool is searched.
            break;
        }
        if (!chosen) co_return http::error(404, "requested version not in catalog");
    }
    auto [job_id, job] = jobs::create_job(*ctx.jobs, jobs::JobKind::install_tool, std::nullopt);
    {
        // Marked running before the install is spawned, so this write cannot replace the final
        // status; the block frees the lock that run_install_job takes later.
        auto info = co_await job->lock();
        info->status = jobs::JobStatus::running;
        info->message = "installing " + std::string(tools::tool_variant_name(chosen->tool)) + " " + chosen->version;
    }
    auto task = run_install_job(std::move(*chosen), job, ctx.install);
    asio::co_spawn(co_await asio::this_coro::executor, std::move(task), asio::detached);
    co_return http::json_text(202, record::to_json_text(JobStartedAnswer{std::move(job_id)}));
}

void add_db_client_tools_routes(http::Router& r, std::shared_ptr<const DbClientToolsContext> ctx) {
    r.route("/api/db/cli-tools").get(with_context(ctx, list_cli_tools));
    r.route("/api/db/cli-tools/install").post(with_context(ctx, install_cli_tool));
}

}  // namespace kestrova::routes::db
