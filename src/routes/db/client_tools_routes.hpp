#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "db/client_tools/catalog.hpp"
#include "db/client_tools/installer.hpp"
#include "db/client_tools/resolve.hpp"
#include "db/jobs/job.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"

// The database client programs: the catalog with where each dump program is
// found now, and installs of catalog archives as jobs.
namespace kestrova::routes::db {

struct DbClientToolsContext {
    std::shared_ptr<kestrova::db::jobs::JobRegistry> jobs;
    // The built-in catalog; tests hand in one that points at a local server.
    std::function<std::vector<kestrova::db::client_tools::CliToolEntry>()> catalog = [] {
        return kestrova::db::client_tools::catalog();
    };
    kestrova::db::client_tools::ToolSources tools;
    kestrova::db::client_tools::InstallOptions install;
};

Task<http::Response> list_cli_tools(const DbClientToolsContext& ctx, http::Request& req);
Task<http::Response> install_cli_tool(const DbClientToolsContext& ctx, http::Request& req);

// GET /api/db/cli-tools and POST /api/db/cli-tools/install.
void add_db_client_tools_routes(http::Router& router, std::shared_ptr<const DbClientToolsContext> ctx);

}  // namespace kestrova::routes::db
