#pragma once

#include <memory>

#include "http/router.hpp"
#include "routes/db/connection_routes.hpp"

namespace kestrova::db::edit {
class ConfirmTokenStore;
}

// The table browser's edits: planned per engine, previewed, held back or
// refused under the connection's safe mode, and run; and MongoDB aggregation.
namespace kestrova::routes::db {

struct EditContext {
    DbContext db;
    // The process's one store of confirmation tokens.
    std::shared_ptr<kestrova::db::edit::ConfirmTokenStore> confirm_tokens;
};

// POST /api/db/connections/{id}/tables/{t}/edit[?preview=true]
Task<http::Response> apply_edits(const EditContext& ctx, http::Request& req);
// POST /api/db/connections/{id}/aggregate
Task<http::Response> run_aggregate(const EditContext& ctx, http::Request& req);

}  // namespace kestrova::routes::db
