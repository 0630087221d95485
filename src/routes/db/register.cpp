#include "routes/db/register.hpp"

#include "routes/db/schema_routes.hpp"

namespace kestrova::routes::db {

void add_db_routes(http::Router& r, std::shared_ptr<const DbContext> ctx) {
    using Route = Task<http::Response> (*)(const DbContext&, http::Request&);
    auto bind = [ctx](Route route) { return [ctx, route](http::Request& req) { return route(*ctx, req); }; };
    r.route("/api/db/connections").get(bind(list_connections)).post(bind(create_connection));
    r.route("/api/db/connections/parse-url").post(bind(parse_connection_url));
    r.route("/api/db/connections/{id}")
        .get(bind(get_connection))
        .patch(bind(update_connection))
        .del(bind(delete_connection));
    r.route("/api/db/connections/{id}/schema").get(bind(get_schema));
    r.route("/api/db/connections/{id}/tables/{t}/ddl").get(bind(get_table_ddl));
    r.route("/api/db/connections/{id}/er-layout")
        .get(bind(get_er_layout))
        .patch(bind(patch_er_layout))
        .del(bind(delete_er_layout));
}

}  // namespace kestrova::routes::db
