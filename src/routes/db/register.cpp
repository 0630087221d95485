#include "routes/db/register.hpp"

#include "routes/db/browse_routes.hpp"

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
    const std::string one = "/api/db/connections/{id}/";
    r.route(one + "databases").get(bind(list_databases));
    r.route(one + "tables").get(bind(list_tables));
    r.route(one + "tables/{t}/columns").get(bind(list_columns));
    r.route(one + "tables/{t}/data").get(bind(get_table_data));
    r.route(one + "tables/{t}/count").get(bind(count_rows));
}

}  // namespace kestrova::routes::db
