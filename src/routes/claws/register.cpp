/*
 * Ties the claw URLs and their HTTP methods to the handlers, each bound to one shared context.
 */
#include "routes/claws/register.hpp"

#include "routes/claws/telegram_routes.hpp"
#include "routes/with_context.hpp"

namespace kestrova::routes::claws {

void add_claws_routes(http::Router& r, std::shared_ptr<const ClawsContext> ctx) {
    const auto bind = with_context(ctx);
    r.route("/api/claws").get(bind(list_claws)).post(bind(create_claw));
    // The literal operations paths stand ahead of the {id} patterns. Some fit both, such as
    // /api/claws/operations/queue and /api/claws/{id}/queue, so a router that takes the first
    // match depends on this order.
    r.route("/api/claws/operations/summary").get(bind(operations_summary));
    r.route("/api/claws/operations/bulk").post(bind(bulk_action));
    r.route("/api/claws/operations/queue").get(bind(operations_queue));
    // Here {id} is the id of a queue record, not of a claw. Handlers fetch it by the name "id", so
    // a renamed placeholder must be renamed there too.
    r.route("/api/claws/operations/queue/{id}").get(bind(operations_queue_record));
    r.route("/api/claws/operations/schedules").get(bind(operations_schedules));
    r.route("/api/claws/operations/history").get(bind(operations_history));
    r.route("/api/claws/operations/history/{id}").get(bind(operations_history_record));
    r.route("/api/claws/operations/telegram/test").post(bind(operations_telegram_test));
    r.route("/api/claws/operations/telegram/chats").post(bind(operations_telegram_chats));
    r.route("/api/claws/{id}").put(bind(update_claw)).del(bind(delete_claw));
    r.route("/api/claws/{id}/start").post(bind(start_claw));
    r.route("/api/claws/{id}/stop").post(bind(stop_claw));
    r.route("/api/claws/{id}/restart").post(bind(restart_claw));
    r.route("/api/claws/{id}/trigger").post(bind(trigger_claw));
    r.route("/api/claws/{id}/trigger-schedule/{schedule_id}").post(bind(trigger_schedule));
    r.route("/api/claws/{id}/schedules/{schedule_id}").put(bind(update_schedule));
    r.route("/api/claws/{id}/status").get(bind(claw_status));
    r.route("/api/claws/{id}/queue").get(bind(claw_queue));
    // Tests the token saved for the claw, while the operations test takes its token from the body.
    r.route("/api/claws/{id}/telegram/test").post(bind(test_claw_telegram));
    r.route("/api/claws/{id}/history").get(bind(claw_history));
}

}  // namespace kestrova::routes::claws
