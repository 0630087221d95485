#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "routes/db/connection_routes.hpp"
#include "util/awaitable.hpp"

// Running a query text on a connection's open session, cancelling it while it
// runs, and asking for a statement's plan. Only an open session is used: these
// routes never open one.
namespace kestrova::routes::db {

// POST …/query: the result sets under a query id (the client may choose it,
// so that it can cancel); one history line per run.
Task<http::Response> execute_query(const DbContext& ctx, http::Request& req);
// POST …/cancel/{qid}: 204 when a running query had the id, else 404.
Task<http::Response> cancel_query(const DbContext& ctx, http::Request& req);
// POST …/explain: the plan of one statement in its engine's own form.
Task<http::Response> explain_query(const DbContext& ctx, http::Request& req);

}  // namespace kestrova::routes::db
