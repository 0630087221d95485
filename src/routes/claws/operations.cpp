/*
 * Answers the operations requests about all claws: the summary, the queue and schedule listings, a
 * single queue record and the bulk actions. Each listing handler parses the query into a filter,
 * takes the claw listing, then reads the settings for project names and skips the claws that fail
 * the filter. What remains is turned into records that own their strings, and these are written as
 * JSON. The two queue handlers share one view, while the summary feeds each passing claw through
 * small counting helpers that add to one summary object. Bulk actions use no filter and work on
 * the ids in the body.
 */
#include "routes/claws/operations.hpp"

#include <algorithm>
#include <chrono>

#include "cron/cron.hpp"
#include "http/json_body.hpp"
#include "record/api.hpp"
#include "record/engine.hpp"
#include "routes/claws/answers.hpp"
#include "routes/claws/claws_routes.hpp"
#include "routes/query_params.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "util/unicode_text.hpp"

// Types sent as answers get a writer and the one parsed from a request body gets a reader, each
// based on its Schema in the header. The names are written in full because the macros stand
// outside the namespace.
KESTROVA_RECORD_WRITER(kestrova::routes::claws::ClawQueueRecord)
KESTROVA_RECORD_WRITER(kestrova::routes::claws::ClawScheduleRecord)
KESTROVA_RECORD_WRITER(kestrova::routes::claws::ClawHistoryRecord)
KESTROVA_RECORD_WRITER(kestrova::routes::claws::ClawOperationsSummary)
KESTROVA_RECORD_READER(kestrova::routes::claws::BulkActionRequest)
KESTROVA_RECORD_WRITER(kestrova::routes::claws::BulkActionResult)

namespace kestrova::routes::claws {

namespace {

using kestrova::claws::ClawStatus;

bool is_blank(std::string_view text) { return text::trim_white_space(text).empty(); }

// "None", or "Some([1, -2])".
std::string chat_ids_text(const std::optional<std::vector<std::int64_t>>& ids) {
    // No list and an empty list stay distinct here: the first gives "None", the second "Some([])".
    if (!ids) return "None";
    std::string out = "Some([";
    for (std::size_t i = 0; i < ids->size(); ++i) {
        if (i) out += ", ";
        out += std::to_string((*ids)[i]);
    }
    return out + "])";
}

// Looks for the trimmed, lower-cased key as a substring, so " Ops " finds a claw named "DevOps". A
// blank key lets every claw through, unlike an empty value for the other filter keys, which are
// compared exactly.
bool search_matches(const settings::ClawDefinition& claw, std::string_view project_name, std::string_view search) {
    std::string key = text::to_lower(text::trim_white_space(search));
    if (key.empty()) return true;
    // The fields are joined into one text with single spaces, so a key may also match across the
    // end of one field and the start of the next. An absent description or skill adds only its
    // space.
    std::string haystack = claw.name + " " + claw.description.value_or("") + " " + std::string(project_name) + " " +
                           claw.agentId + " " + claw.skill.value_or("") + " " +
                           chat_ids_text(claw.telegramAllowedChatIds);
    return text::to_lower(haystack).find(key) != std::string::npos;
}

template <class T>
http::Response records_answer(std::vector<T> records) {
    return http::json_text(200, record::to_json_text(RecordsAnswer<T>{std::move(records)}));
}

// Counts only prompts with visible text: "a" and "  " together give 1.
std::uint64_t prompt_count(const std::vector<std::string>& prompts) {
    return static_cast<std::uint64_t>(
        std::count_if(prompts.begin(), prompts.end(), [](const std::string& p) { return !is_blank(p); }));
}

// Puts the claw in exactly one of stopped, processing, dead or running, so these four add up to
// the total that operations_summary keeps. The queued and error counts lie across them and may
// count the same claw again.
void count_state(ClawOperationsSummary& summary, const settings::ClawDefinition& claw,
                 const std::optional<ClawStatus>& status, const std::string& project_name) {
    auto& counts = summary.counts;
    // Without a runtime there is no queue, error or permission count to read, so the claw adds to
    // nothing else.
    if (!status) {
        ++counts.stopped;
        return;
    }
    // Any state not named in this chain, "idle" for one, counts as running; a processing claw is
    // not counted as running as well.
    const std::string& state = status->status;
    if (state == "processing")
        ++counts.processing;
    else if (state == "dead")
        ++counts.dead;
    else if (state == "stopped")
        ++counts.stopped;
    else
        ++counts.running;
    // queueCount adds up requests while counts.queued adds up claws: queues of 3 and 0 give 3 and
    // 1.
    summary.queueCount += status->queueLength;
    if (status->queueLength > 0) ++counts.queued;
    if (status->errorCount > 0) ++counts.error;
    if (status->pendingPermissions > 0)
        summary.attention.push_back(ClawAttentionItem{claw.id, claw.name, claw.projectId, project_name,
                                                      "Pending permission requests", status->pendingPermissions,
                                                      is_attachable(status)});
}

// The earliest next run of the claw's enabled schedules, compared as texts;
// an equal text keeps the earlier candidate.
void consider_next_runs(std::optional<ClawNextRun>& next, const settings::ClawDefinition& claw,
                        const std::string& project_name, std::chrono::system_clock::time_point now) {
    for (const auto& schedule : claw.schedules) {
        if (!schedule.enabled) continue;
        // A cron text that yields no next run is passed over without affecting the other
        // schedules.
        auto run_at = cron::next_run_time(schedule.cron, now);
        if (!run_at) continue;
        // next is carried from claw to claw by the caller, so the winner is the earliest over all
        // of them. Comparing texts gives time order only while next_run_time writes texts that
        // sort by time.
        if (next && !(*run_at < next->runAt)) continue;
        next = ClawNextRun{claw.id, claw.name, claw.projectId, project_name, schedule.id, schedule.label, *run_at};
    }
}

// Turns the result of a start or restart into a row; status stays unset either way, and error is
// set only on failure.
BulkActionResult outcome(const std::string& id, const std::expected<void, kestrova::claws::ClawError>& done) {
    if (done) return BulkActionResult{id, true, std::nullopt, std::nullopt};
    return BulkActionResult{id, false, std::nullopt, done.error().message()};
}

}  // namespace

std::expected<OperationsFilter, http::Response> read_operations_filter(std::string_view query) {
    auto read = QueryRecord::read(query, {"projectId", "status", "agentId", "skill", "search"});
    // The error is already a complete response, so callers hand it back as it is.
    if (!read) return std::unexpected(std::move(read.error()));
    return OperationsFilter{read->text("projectId"), read->text("status"), read->text("agentId"), read->text("skill"),
                            read->text("search")};
}

std::string project_name_of(const std::vector<settings::SettingsProject>& projects, const std::string& project_id) {
    for (const auto& project : projects)
        if (project.id == project_id) return project.name;
    return "Deleted project (" + project_id + ")";
}

// Only the claw's side loses its underscores; the filter value is compared as given, so
// "loadingskill" can match but "loading_skill" cannot.
std::string filter_status_word(const std::optional<ClawStatus>& status) {
    if (!status) return "stopped";
    std::string word = status->status;
    std::erase(word, '_');
    return word;
}

bool claw_matches_filter(const settings::ClawDefinition& claw, const std::optional<ClawStatus>& status,
                         std::string_view project_name, const OperationsFilter& filter) {
    if (filter.projectId && *filter.projectId != claw.projectId) return false;
    if (filter.agentId && *filter.agentId != claw.agentId) return false;
    // A claw without a skill fails any skill condition, even an empty one.
    if (filter.skill && (!claw.skill || *claw.skill != *filter.skill)) return false;
    if (filter.status && *filter.status != filter_status_word(status)) return false;
    if (filter.search && !search_matches(claw, project_name, *filter.search)) return false;
    return true;
}

std::string preview_text(std::string_view text) {
    std::string_view trimmed = text::trim_white_space(text);
    constexpr std::size_t limit = 160;
    if (trimmed.size() <= limit) return std::string(trimmed);
    // trimmed[cut] is the first byte left out. While it is a UTF-8 continuation byte (10xxxxxx)
    // the cut would split a character, so it moves back to the lead byte: a three-byte character
    // at offsets 159 to 161 moves the cut from 160 to 159 and is dropped whole.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(trimmed[cut]) & 0xC0) == 0x80) --cut;
    return std::string(trimmed.substr(0, cut));
}

void count_telegram(ClawTelegramCounts& counts, const settings::ClawDefinition& claw) {
    bool enabled = claw.telegramEnabled.value_or(false);
    // A token of spaces counts as set here but as missing below, so with Telegram off it still
    // adds one to configured and one to missingToken.
    bool has_token = claw.telegramBotToken && !claw.telegramBotToken->empty();
    if (!enabled && !has_token) return;
    ++counts.configured;
    if (enabled) ++counts.enabled;
    if (!claw.telegramBotToken || is_blank(*claw.telegramBotToken)) ++counts.missingToken;
}

bool is_attachable(const std::optional<ClawStatus>& status) {
    return status && (status->status == "idle" || status->status == "processing");
}

Task<std::vector<ClawQueueRecord>> queue_record_view(const ClawsContext& ctx, const OperationsFilter& filter) {
    auto listing = co_await ctx.claws->list_claws();
    std::vector<ClawQueueRecord> records;
    auto doc = co_await ctx.settings->read();
    // Without the settings no project name can be resolved, so the view is empty and callers see
    // it as no waiting requests.
    if (!doc) co_return records;
    for (const auto& [claw, status] : listing) {
        std::string project_name = project_name_of(doc->projects, claw.projectId);
        if (!claw_matches_filter(claw, status, project_name, filter)) continue;
        auto queue = ctx.claws->get_queue(claw.id);
        // A claw that has no queue to show is skipped, not treated as an error.
        if (!queue) continue;
        for (auto& item : *queue) {
            ClawQueueRecord record;
            record.id = item.id;
            record.clawId = claw.id;
            record.clawName = claw.name;
            record.projectId = claw.projectId;
            record.projectName = project_name;
            record.source = item.source;
            // The preview must be taken before the next line moves the payload out of the item.
            record.payloadPreview = preview_text(item.payload);
            record.payload = std::move(item.payload);
            record.createdAt = item.created_at;
            records.push_back(std::move(record));
        }
    }
    co_return records;
}

Task<http::Response> operations_summary(const ClawsContext& ctx, http::Request& req) {
    auto filter = read_operations_filter(req.query);
    if (!filter) co_return std::move(filter.error());
    auto listing = co_await ctx.claws->list_claws();
    // One instant serves all claws, so their next runs are worked out from the same moment.
    auto now = std::chrono::system_clock::now();
    ClawOperationsSummary summary;
    auto doc = co_await ctx.settings->read();
    if (doc)
        for (const auto& [claw, status] : listing) {
            std::string project_name = project_name_of(doc->projects, claw.projectId);
            if (!claw_matches_filter(claw, status, project_name, *filter)) continue;
            count_state(summary, claw, status, project_name);
            count_telegram(summary.telegram, claw);
            // Counted after the filter, so total covers the matching claws, not all that exist.
            ++summary.counts.total;
            consider_next_runs(summary.nextRun, claw, project_name, now);
        }
    // The summary holds its own copies, so the settings can be released before the JSON is
    // written.
    doc.unlock();
    co_return http::json_text(200, record::to_json_text(summary));
}

// Checks the whole body before touching any claw, then runs the action on one id after another. A
// claw's failure goes into its own row and the rest still run, so the answer is 200 even when some
// fail. Rows follow the order of clawIds, and an id given twice is acted on twice.
Task<http::Response> bulk_action(const ClawsContext& ctx, http::Request& req) {
    auto body = co_await http::json_body<BulkActionRequest>(req);
    if (!body) co_return std::move(body.error());
    const std::string& action = body->action;
    if (body->clawIds.empty()) co_return http::text(400, "clawIds is required");
    // This check is what allows the trigger branch below to dereference payload.
    if (action == "trigger" && (!body->payload || is_blank(*body->payload)))
        co_return http::text(400, "payload is required for bulk trigger");
    // With other words refused here, the last branch of the loop can only mean "trigger".
    if (action != "start" && action != "stop" && action != "restart" && action != "trigger")
        co_return http::text(400, "unsupported bulk action: " + action);

    std::vector<BulkActionResult> results;
    for (const std::string& id : body->clawIds) {
        // A stop keeps this prefilled success, as no result is read from stop_claw; the other
        // actions fill in their own.
        BulkActionResult result{id, true, std::nullopt, std::nullopt};
        if (action == "start") {
            auto started = co_await ctx.claws->start_claw(id);
            result = outcome(id, started);
        } else if (action == "stop") {
            co_await ctx.claws->stop_claw(id);
        } else if (action == "restart") {
            auto restarted = co_await ctx.claws->restart_claw(id);
            result = outcome(id, restarted);
        } else {
            auto answered = co_await ctx.claws->trigger_claw(id, *body->payload, "api");
            // Trigger is the one action that reports a status.
            if (answered)
                result.status = "idle";
            else
                result = BulkActionResult{id, false, std::nullopt, answered.error().message()};
        }
        results.push_back(std::move(result));
    }
    co_return http::json_text(200, record::to_json_text(results));
}

Task<http::Response> operations_queue(const ClawsContext& ctx, http::Request& req) {
    auto filter = read_operations_filter(req.query);
    if (!filter) co_return std::move(filter.error());
    auto records = co_await queue_record_view(ctx, *filter);
    co_return records_answer(std::move(records));
}

// Builds the unfiltered view of all queues and searches it for the id, so a request that has left
// its queue answers 404.
Task<http::Response> operations_queue_record(const ClawsContext& ctx, http::Request& req) {
    std::string id(req.param("id").value_or(""));
    OperationsFilter everything;
    auto records = co_await queue_record_view(ctx, everything);
    for (const auto& record : records)
        if (record.id == id) co_return http::json_text(200, record::to_json_text(record));
    co_return http::text(404, "Queue record not found");
}

Task<http::Response> operations_schedules(const ClawsContext& ctx, http::Request& req) {
    auto filter = read_operations_filter(req.query);
    if (!filter) co_return std::move(filter.error());
    auto listing = co_await ctx.claws->list_claws();
    auto now = std::chrono::system_clock::now();
    std::vector<ClawScheduleRecord> records;
    auto doc = co_await ctx.settings->read();
    if (doc)
        for (const auto& [claw, status] : listing) {
            std::string project_name = project_name_of(doc->projects, claw.projectId);
            if (!claw_matches_filter(claw, status, project_name, *filter)) continue;
            for (const auto& schedule : claw.schedules) {
                // Disabled schedules are listed too, with no next run; the summary leaves them
                // out.
                std::optional<std::string> next_run;
                if (schedule.enabled) next_run = cron::next_run_time(schedule.cron, now);
                // The values are matched to the fields by position, and many are strings, so two
                // swapped ones would still compile. The closing nullopt is lastRun.
                records.push_back(ClawScheduleRecord{
                    schedule.id, claw.id, claw.name, claw.projectId, project_name, schedule.label, schedule.cron,
                    schedule.enabled, prompt_count(schedule.prompts), std::move(next_run), std::nullopt});
            }
        }
    doc.unlock();
    co_return records_answer(std::move(records));
}

}  // namespace kestrova::routes::claws
