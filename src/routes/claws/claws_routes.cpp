/*
 * Answers the claw routes by joining two sources: the settings document, which holds the
 * definitions, and the claw manager, which holds what is running. Handlers that act on a claw
 * mostly look it up in the settings first and then call the manager, turning its errors into
 * status codes. The two update routes share change_stored_claw, which edits, saves and then
 * informs the manager. Bodies are parsed and checked before the settings are locked, so a bad
 * request never takes the write lock.
 */
#include "routes/claws/claws_routes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "claws/definitions.hpp"
#include "claws/manager.hpp"
#include "claws/records.hpp"
#include "http/json_body.hpp"
#include "platform/time.hpp"
#include "record/api.hpp"
#include "routes/claws/answers.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "settings/store.hpp"
#include "util/debug_text.hpp"
#include "util/logger.hpp"
#include "util/uuid.hpp"

namespace kestrova::routes::claws {

namespace {

// A missing id becomes empty text and then takes the ordinary lookup path.
std::string claw_id(const http::Request& req) { return std::string(req.param("id").value_or("")); }

// Also false when the settings cannot be read, so callers answer 404 then as well. The read handle
// ends with the return: the claw may be gone again by the time the caller acts.
Task<bool> is_defined(const ClawsContext& ctx, const std::string& id) {
    auto doc = co_await ctx.settings->read();
    if (!doc) co_return false;
    for (const auto& claw : doc->claws)
        if (claw.id == id) co_return true;
    co_return false;
}

http::Response not_found() { return http::text(404, "Claw not found"); }

// Failures the caller can resolve get a 4xx: 409 for a claw that already runs, 400 for a missing
// agent. Other kinds count as server errors.
unsigned start_failure_status(const kestrova::claws::ClawError& error) {
    using Kind = kestrova::claws::ClawError::Kind;
    if (error.kind == Kind::already_running) return 409;
    if (error.kind == Kind::agent_not_found) return 400;
    return 500;
}

unsigned not_running_status(const kestrova::claws::ClawError& error) {
    return error.kind == kestrova::claws::ClawError::Kind::not_running ? 409 : 500;
}

// Puts status and message into one pair, so status 500 gives "Failed to persist: (500, " followed
// by the quoted message and ")".
std::string persist_failure(const util::StatusError& error) {
    return "Failed to persist: (" + std::to_string(error.status) + ", " + util::debug_quoted(error.message) + ")";
}

// Runs detached from the request, so manager and id are taken by value: the coroutine's frame
// keeps them alive after the handler has returned. Nobody waits for the result, which is why a
// failure is only logged.
Task<void> auto_start_after_create(std::shared_ptr<kestrova::claws::ClawManager> manager, std::string id) {
    auto started = co_await manager->start_claw(id);
    if (!started)
        logging::get("kestrova::claws")
            ->error("[claw] auto-start after create failed for " + id + ": " + started.error().message());
}

// Changes the stored claw under the settings write lock, held from the lookup
// to the end of the save so that no other change is lost in between; then
// brings the running claw in line. `change` may refuse with an answer.
template <class Change>
Task<http::Response> change_stored_claw(const ClawsContext& ctx, const std::string& id, Change change) {
    auto doc = co_await ctx.settings->write();
    if (!doc) co_return http::text(500, "Failed to persist: settings lock cancelled");
    auto claw = std::find_if(doc->claws.begin(), doc->claws.end(), [&](const auto& c) { return c.id == id; });
    if (claw == doc->claws.end()) co_return not_found();
    // The callback works directly on the entry in the locked document and runs once. It must
    // refuse before it alters anything, since a refusal returns here without a save and without
    // undoing.
    std::optional<http::Response> refused = change(*claw);
    if (refused) co_return std::move(*refused);
    // The answer is built from this copy, because the iterator points into the document and must
    // not be used once the lock is released.
    settings::ClawDefinition stored = *claw;
    auto copy = doc.copy();
    auto saved = co_await settings::save_settings_async(std::move(copy));
    doc.unlock();
    if (!saved) co_return http::text(500, persist_failure(saved.error()));
    // Reached only after a successful save and with the lock released, so the manager never
    // applies a change that failed to persist.
    co_await ctx.claws->apply_stored_change(id);
    co_return http::json_text(200, record::to_json_text(stored));
}

}  // namespace

Task<http::Response> update_claw(const ClawsContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<settings::UpdateClawRequest>(req);
    if (!body) co_return std::move(body.error());
    if (auto refusal = kestrova::claws::update_refusal(*body)) co_return http::text(400, *refusal);
    auto change = [&body](settings::ClawDefinition& claw) -> std::optional<http::Response> {
        // Moves the body's contents out, which is fine only because change_stored_claw calls this
        // once.
        kestrova::claws::apply_update(claw, std::move(*body));
        return std::nullopt;
    };
    // The id needs a name here: change_stored_claw takes it by reference and reads it after
    // suspending.
    std::string id = claw_id(req);
    co_return co_await change_stored_claw(ctx, id, change);
}

Task<http::Response> update_schedule(const ClawsContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<settings::CronSchedule>(req);
    if (!body) co_return std::move(body.error());
    // The cron check takes a list, so the single schedule is wrapped in one; a bad expression is
    // answered with 400 before any lock.
    std::vector<settings::CronSchedule> alone{*body};
    if (auto refusal = kestrova::claws::cron_errors_message(alone)) co_return http::text(400, *refusal);
    std::string schedule_id(req.param("schedule_id").value_or(""));
    auto change = [&](settings::ClawDefinition& claw) -> std::optional<http::Response> {
        // The path's schedule id picks the entry and the body replaces it whole, so nothing of the
        // old entry is merged in. Without a match the claw is untouched and the 404 ends the
        // change unsaved.
        for (auto& schedule : claw.schedules)
            if (schedule.id == schedule_id) {
                schedule = *body;
                return std::nullopt;
            }
        return http::text(404, "Schedule not found");
    };
    std::string id = claw_id(req);
    co_return co_await change_stored_claw(ctx, id, change);
}

Task<http::Response> list_claws(const ClawsContext& ctx, http::Request&) {
    auto listing = co_await ctx.claws->list_claws();
    std::vector<ClawListEntry> entries;
    entries.reserve(listing.size());
    // The listing is a local result, so its parts are moved into the entries rather than copied.
    for (auto& [definition, status] : listing)
        entries.push_back(ClawListEntry{std::move(definition), std::move(status)});
    co_return http::json_text(200, record::to_json_text(entries));
}

Task<http::Response> create_claw(const ClawsContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<settings::CreateClawRequest>(req);
    if (!body) co_return std::move(body.error());
    // The id and the creation time are made by the server. A definition that is refused answers
    // 400 before the settings are touched.
    auto definition = kestrova::claws::new_definition(std::move(*body), util::uuid_v4(), platform::now_timestamp());
    if (!definition) co_return http::text(400, definition.error().message());
    auto doc = co_await ctx.settings->write();
    doc->claws.push_back(*definition);
    // The copy is taken under the lock and saved after the unlock, so other requests do not wait
    // for the save.
    auto copy = doc.copy();
    doc.unlock();
    auto saved = co_await settings::save_settings_async(std::move(copy));
    if (!saved) co_return http::text(500, persist_failure(saved.error()));
    // Both flags are needed. The start runs on its own, so the 201 says that the claw is stored,
    // not that it is running.
    if (definition->enabled && definition->autoStart)
        asio::co_spawn(co_await asio::this_coro::executor, auto_start_after_create(ctx.claws, definition->id),
                       asio::detached);
    co_return http::json_text(201, record::to_json_text(*definition));
}

Task<http::Response> delete_claw(const ClawsContext& ctx, http::Request& req) {
    std::string id = claw_id(req);
    if (!co_await is_defined(ctx, id)) co_return not_found();
    // The claw is stopped while its definition still exists; removed first, it could go on running
    // without an entry to find it by. No settings handle is held during the stop.
    co_await ctx.claws->stop_claw(id);
    auto doc = co_await ctx.settings->write();
    // If another request removed the claw during the stop, this erases nothing and the answer is
    // still 204.
    std::erase_if(doc->claws, [&](const settings::ClawDefinition& claw) { return claw.id == id; });
    auto copy = doc.copy();
    doc.unlock();
    auto saved = co_await settings::save_settings_async(std::move(copy));
    if (!saved) co_return http::text(500, persist_failure(saved.error()));
    co_return http::empty(204);
}

Task<http::Response> start_claw(const ClawsContext& ctx, http::Request& req) {
    std::string id = claw_id(req);
    if (!co_await is_defined(ctx, id)) co_return not_found();
    auto started = co_await ctx.claws->start_claw(id);
    if (started) co_return http::empty(200);
    co_return http::text(start_failure_status(started.error()), started.error().message());
}

Task<http::Response> stop_claw(const ClawsContext& ctx, http::Request& req) {
    std::string id = claw_id(req);
    if (!co_await is_defined(ctx, id)) co_return not_found();
    // The outcome of the stop is not looked at: a claw that is defined gets 200.
    co_await ctx.claws->stop_claw(id);
    co_return http::empty(200);
}

Task<http::Response> restart_claw(const ClawsContext& ctx, http::Request& req) {
    std::string id = claw_id(req);
    if (!co_await is_defined(ctx, id)) co_return not_found();
    // Unlike a plain start, every failure here is a 500, whatever its kind.
    auto started = co_await ctx.claws->restart_claw(id);
    if (!started) co_return http::text(500, started.error().message());
    co_return http::empty(200);
}

Task<http::Response> trigger_claw(const ClawsContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<kestrova::claws::TriggerRequest>(req);
    if (!body) co_return std::move(body.error());
    std::string id = claw_id(req);
    if (!co_await is_defined(ctx, id)) co_return not_found();
    // The "api" word marks where the request came from. The handler waits for the claw's answer,
    // so the HTTP response carries the result and its duration.
    auto answer = co_await ctx.claws->trigger_claw(id, std::move(body->payload), "api");
    if (!answer) co_return http::text(not_running_status(answer.error()), answer.error().message());
    kestrova::claws::TriggerResult result{answer->request_id, answer->success, answer->response, answer->duration_ms,
                                          answer->source};
    co_return http::json_text(200, record::to_json_text(result));
}

Task<http::Response> claw_status(const ClawsContext& ctx, http::Request& req) {
    // Only the manager is asked, not the settings, so a claw that is defined but was never started
    // gets the same 404 as an unknown one.
    auto status = ctx.claws->get_status(claw_id(req));
    if (!status) co_return http::text(404, "Claw not found or not started");
    co_return http::json_text(200, record::to_json_text(*status));
}

Task<http::Response> claw_queue(const ClawsContext& ctx, http::Request& req) {
    auto queue = ctx.claws->get_queue(claw_id(req));
    if (!queue) co_return http::text(404, "Claw not found or not started");
    co_return http::json_text(200, record::to_json_text(*queue));
}

Task<http::Response> trigger_schedule(const ClawsContext& ctx, http::Request& req) {
    std::string id = claw_id(req);
    std::string schedule_id(req.param("schedule_id").value_or(""));
    // Optional around the list keeps two cases apart: a schedule with no prompts holds an empty
    // list and goes on, while no such schedule stays empty and answers 404.
    std::optional<std::vector<std::string>> prompts;
    bool claw_found = false;
    {
        // The prompts are copied out in this block, so the read handle is released before the
        // manager is called.
        auto doc = co_await ctx.settings->read();
        if (doc)
            for (const auto& claw : doc->claws) {
                if (claw.id != id) continue;
                claw_found = true;
                for (const auto& schedule : claw.schedules)
                    if (schedule.id == schedule_id) {
                        prompts = schedule.prompts;
                        break;
                    }
                break;
            }
    }
    if (!claw_found) co_return not_found();
    if (!prompts) co_return http::text(404, "Schedule not found");
    auto queued = ctx.claws->trigger_schedule(id, schedule_id, *prompts);
    if (!queued) co_return http::text(not_running_status(queued.error()), queued.error().message());
    co_return http::json_text(200, record::to_json_text(TriggeredAnswer{*queued}));
}

}  // namespace kestrova::routes::claws
