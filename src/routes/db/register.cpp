#include "routes/db/register.hpp"

#include "routes/db/history.hpp"

namespace kestrova::routes::db {

void add_db_routes(http::Router& r, std::shared_ptr<const DbContext> ctx) {
    using Route = Task<http::Response> (*)(const DbContext&, http::Request&);
    auto bind = [ctx](Route route) {
        return [ctx, route](http::Request& req) { return route(*ctx, req); };
    };
    r.route("/api/db/connections").get(bind(list_connections)).post(bind(create_connection));
    r.route("/api/db/connections/parse-url").post(bind(parse_connection_url));
    r.route("/api/db/connections/{id}")
        .get(bind(get_connection))
        .patch(bind(update_connection))
        .del(bind(delete_connection));
    r.route("/api/db/connections/{id}/history")
        .get(bind(query::get_query_history))
        .del(bind(query::clear_query_history));
}

}  // namespace kestrova::routes::db
