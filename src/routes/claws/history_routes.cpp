// The history records that claws write into their projects, read back.

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>

#include "claws/history.hpp"
#include "claws/history_reader.hpp"
#include "files/regular_file.hpp"
#include "record/api.hpp"
#include "routes/claws/answers.hpp"
#include "routes/claws/claws_routes.hpp"
#include "routes/claws/operations.hpp"
#include "routes/query_params.hpp"
#include "settings/app_settings.hpp"
#include "settings/handle.hpp"
#include "util/blocking_pool.hpp"
#include "util/debug_text.hpp"

namespace kestrova::routes::claws {

namespace {

using kestrova::claws::HistoryRange;

// One claw whose history is read, with what the reading needs copied out of
// the settings.
struct ScanTarget {
    settings::ClawDefinition claw;
    std::string project_name;
    std::filesystem::path project_path;
    // Taken from the claw's status when the target is built; it is not refreshed after the scan.
    bool attachable = false;
};

// An unknown word is quoted back in the error: "2h" is refused with the four accepted words
// listed.
std::expected<HistoryRange, std::string> parse_history_range(std::string_view word) {
    if (auto range = kestrova::claws::history_range_named(word)) return *range;
    return std::unexpected("invalid range: " + util::debug_quoted(word) + "; expected one of 1h, 24h, 7d, 30d");
}

// The range of the query, "7d" when the key is absent; else the answer.
std::expected<HistoryRange, http::Response> query_range(std::string_view query) {
    // Two layers: the outer one is a finished error answer for a bad query, the inner one is empty
    // when the key is absent. Only absence gives "7d"; an unknown word is a 400.
    auto word = query_text(query, "range");
    if (!word) return std::unexpected(std::move(word.error()));
    auto range = parse_history_range(word->value_or("7d"));
    if (!range) return std::unexpected(http::text(400, range.error()));
    return *range;
}

// Joins a claw to its project by id and copies what the scan needs, so the scan can run after the
// settings handle is gone. Empty when the project no longer exists, since there is then no folder
// to read.
std::optional<ScanTarget> scan_target(const settings::AppSettings& doc, const settings::ClawDefinition& claw,
                                      const std::optional<kestrova::claws::ClawStatus>& status) {
    for (const auto& project : doc.projects)
        if (project.id == claw.projectId)
            return ScanTarget{claw, project.name, std::filesystem::path(project.path), is_attachable(status)};
    return std::nullopt;
}

ClawHistoryRecord history_record(const ScanTarget& target, const settings::ClawHistoryFrontmatter& front,
                                 std::string file_path, const kestrova::claws::HistoryBody& body) {
    ClawHistoryRecord record;
    // Claw "c1" and request "r9" give "c1:r9", which operations_history_record splits again at the
    // first colon. A change to this form must be made in both places.
    record.id = target.claw.id + ":" + front.request_id;
    record.clawId = target.claw.id;
    record.clawName = target.claw.name;
    record.projectId = target.claw.projectId;
    record.projectName = target.project_name;
    record.source = front.source;
    record.timestamp = front.timestamp;
    record.durationMs = front.duration_ms;
    record.success = front.success;
    record.requestId = front.request_id;
    record.filePath = std::move(file_path);
    // Result and error are optional in the body, so their previews stay unset when absent; the
    // payload preview is always filled.
    if (body.result) record.resultPreview = preview_text(*body.result);
    if (body.error) record.errorPreview = preview_text(*body.error);
    record.payloadPreview = preview_text(body.payload);
    record.attachable = target.attachable;
    return record;
}

// Blocking: every record of the targets within the range, newest first by
// timestamp text; equal texts keep the order they were gathered in.
std::vector<ClawHistoryRecord> collect_history(const std::vector<ScanTarget>& targets, HistoryRange range) {
    // One moment for all targets, so the range ends at the same point for every claw however long
    // the scan takes.
    auto now = std::chrono::system_clock::now();
    std::vector<ClawHistoryRecord> records;
    for (const auto& target : targets) {
        // The slug comes from the claw's present name, the same way the other history handlers
        // derive it.
        std::string slug = kestrova::claws::slugify(target.claw.name);
        for (auto& entry : kestrova::claws::list_history(target.project_path, slug, range, now)) {
            // A file gone since the listing still gives its record, with empty texts.
            std::string text = files::read_regular_text(target.project_path / entry.filePath).value_or("");
            auto body = kestrova::claws::parse_history_body(text, entry.success);
            // The listing entry is reshaped so that history_record serves both callers. The first
            // field is one that history_record does not read.
            settings::ClawHistoryFrontmatter front{
                "", entry.source, entry.timestamp, entry.durationMs, entry.success, entry.requestId};
            records.push_back(history_record(target, front, entry.filePath, body));
        }
    }
    // Comparing text gives time order only while all timestamps share one format: "10:05" sorts
    // before "09:50" here, but "9:50" would come ahead of both. The stable sort keeps equal
    // timestamps in target order.
    std::stable_sort(records.begin(), records.end(),
                     [](const ClawHistoryRecord& a, const ClawHistoryRecord& b) { return a.timestamp > b.timestamp; });
    return records;
}

// Runs a history scan on the blocking pool; a scan that throws answers its reason.
template <class F>
Task<std::expected<std::invoke_result_t<F&>, std::string>> scan_blocking(F& scan) {
    using R = std::invoke_result_t<F&>;
    // Exceptions are turned into a value here, on the pool's side. As the lambda is noexcept, a
    // scan may throw only types derived from std::exception; anything else would end the process.
    auto guarded = [&scan]() noexcept -> std::expected<R, std::string> {
        try {
            return scan();
        } catch (const std::exception& e) {
            return std::unexpected(std::string("spawn_blocking error: ") + e.what());
        }
    };
    // The scan is held by reference, and so are the locals it captures. That works because the
    // caller's coroutine stays suspended, with its frame alive, until the pool is done.
    co_return co_await util::run_blocking(guarded);
}

http::Response history_answer(const std::vector<kestrova::claws::HistoryEntry>& entries) {
    return http::json_text(200, record::to_json_text(entries));
}

}  // namespace

Task<http::Response> claw_history(const ClawsContext& ctx, http::Request& req) {
    // The range is checked first, so a bad one is a 400 even for a claw that does not exist.
    auto range = query_range(req.query);
    if (!range) co_return std::move(range.error());
    std::string id(req.param("id").value_or(""));
    std::filesystem::path project_path;
    std::string name;
    {
        auto doc = co_await ctx.settings->read();
        // Unreadable settings, an unknown claw and a missing project all answer 200 with an empty
        // list, not 404.
        if (!doc) co_return history_answer({});
        auto claw = std::find_if(doc->claws.begin(), doc->claws.end(), [&](const auto& c) { return c.id == id; });
        if (claw == doc->claws.end()) co_return history_answer({});
        // No status is passed, because this route uses only the project path and never the
        // attachable flag.
        auto target = scan_target(*doc, *claw, std::nullopt);
        if (!target) co_return history_answer({});
        // Path and name leave the block as own values, so the read handle is released before the
        // slow file scan.
        project_path = std::move(target->project_path);
        name = claw->name;
    }
    auto list = [&] {
        return kestrova::claws::list_history(project_path, kestrova::claws::slugify(name), *range,
                                             std::chrono::system_clock::now());
    };
    auto entries = co_await scan_blocking(list);
    if (!entries) co_return http::text(500, entries.error());
    co_return history_answer(*entries);
}

Task<http::Response> operations_history(const ClawsContext& ctx, http::Request& req) {
    auto range = query_range(req.query);
    if (!range) co_return std::move(range.error());
    // The manager is awaited before the settings are read, so no read handle is held during that
    // wait.
    auto listing = co_await ctx.claws->list_claws();
    std::vector<ScanTarget> targets;
    {
        auto doc = co_await ctx.settings->read();
        // A claw whose project is gone is left out without an error. Unreadable settings leave no
        // targets, and the answer is then an empty record list.
        if (doc)
            for (const auto& [claw, status] : listing)
                if (auto target = scan_target(*doc, claw, status)) targets.push_back(std::move(*target));
    }
    auto collect = [&] { return collect_history(targets, *range); };
    auto records = co_await scan_blocking(collect);
    if (!records) co_return http::text(500, records.error());
    RecordsAnswer<ClawHistoryRecord> answer{std::move(*records)};
    co_return http::json_text(200, record::to_json_text(answer));
}

Task<http::Response> operations_history_record(const ClawsContext& ctx, http::Request& req) {
    std::string id(req.param("id").value_or(""));
    // Only the first colon splits, so "c1:r9:x" means claw "c1" and request "r9:x". An id without
    // a colon is a 400, while an empty part on either side goes on to the lookups.
    auto colon = id.find(':');
    if (colon == std::string::npos) co_return http::text(400, "Invalid history record id");
    std::string claw_id = id.substr(0, colon);
    std::string request_id = id.substr(colon + 1);
    auto listing = co_await ctx.claws->list_claws();
    std::optional<ScanTarget> target;
    {
        auto doc = co_await ctx.settings->read();
        if (doc)
            for (const auto& [claw, status] : listing)
                if (claw.id == claw_id) {
                    // Ids are taken as unique, so the search stops at the first match even when
                    // its project is missing; the target then stays empty and the answer is 404.
                    target = scan_target(*doc, claw, status);
                    break;
                }
    }
    if (!target) co_return http::text(404, "History record not found");
    // The target is dereferenced on the pool, which relies on the check just above.
    auto find = [&] {
        return kestrova::claws::find_history_file(target->project_path, kestrova::claws::slugify(target->claw.name),
                                                  request_id);
    };
    auto found = co_await scan_blocking(find);
    if (!found) co_return http::text(500, found.error());
    // The outer layer told whether the scan ran, a 500 if not; the inner one tells whether it
    // found a file, a 404 if not.
    if (!*found) co_return http::text(404, "History record not found");
    const auto& file = **found;
    auto body = kestrova::claws::parse_history_body(file.text, file.frontmatter.success);
    // The order matters: braces evaluate left to right, so history_record takes its previews from
    // the body before the full texts are moved out of it.
    HistoryRecordAnswer answer{history_record(*target, file.frontmatter, file.file_path, body), std::move(body.payload),
                               std::move(body.result), std::move(body.error)};
    co_return http::json_text(200, record::to_json_text(answer));
}

}  // namespace kestrova::routes::claws
