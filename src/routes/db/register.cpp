#include "routes/db/register.hpp"

#include "routes/db/query.hpp"
#include "routes/db/sessions.hpp"

namespace kestrova::routes::db {

void add_db_routes(http::Router& r, std::shared_ptr<const DbContext> ctx) {
    using Route = Task<http::Response> (*)(const DbContext&, http::Request&);
    auto bind = [ctx](Route route) {
        return [ctx, route](http::Request& req) { return route(*ctx, req); };
    };
    r.route("/api/db/connections").get(bind(list_connections)).post(bind(create_connection));
    r.route("/api/db/connections/parse-url").post(bind(parse_connection_url));
    r.route("/api/db/connections/test").post(bind(test_connection_draft));
    r.route("/api/db/connections/{id}")
        .get(bind(get_connection))
        .patch(bind(update_connection))
        .del(bind(delete_connection));
    r.route("/api/db/connections/{id}/test").post(bind(test_saved_connection));
    r.route("/api/db/connections/{id}/open").post(bind(open_connection_session));
    r.route("/api/db/connections/{id}/sessions/{sid}").del(bind(close_connection_session));
    r.route("/api/db/connections/{id}/query").post(bind(execute_query));
    r.route("/api/db/connections/{id}/cancel/{qid}").post(bind(cancel_query));
    r.route("/api/db/connections/{id}/explain").post(bind(explain_query));
}

}  // namespace kestrova::routes::db
