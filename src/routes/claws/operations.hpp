#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "claws/manager.hpp"
#include "http/response.hpp"
#include "record/schema.hpp"
#include "routes/claws/claws_routes.hpp"
#include "settings/project.hpp"

// What the operations pages of the web client see of all claws: the filter,
// the previews and the rows of the queue, schedule and history listings.
namespace kestrova::routes::claws {

// The query of the operations listings; an absent key is no condition, an
// empty value is one.
struct OperationsFilter {
    std::optional<std::string> projectId;
    std::optional<std::string> status;
    std::optional<std::string> agentId;
    std::optional<std::string> skill;
    std::optional<std::string> search;
};

// The five keys of the query; a key given twice answers 400.
std::expected<OperationsFilter, http::Response> read_operations_filter(std::string_view query);

// The name shown for a claw's project: the project's name, or
// "Deleted project (<projectId>)" when the settings have no such project.
std::string project_name_of(const std::vector<settings::SettingsProject>& projects, const std::string& project_id);

// The status word the filter compares: "stopped" without a runtime, else the
// run state without its underscore ("loadingskill").
std::string filter_status_word(const std::optional<kestrova::claws::ClawStatus>& status);

// Whether the claw passes every key of the filter that is present.
bool claw_matches_filter(const settings::ClawDefinition& claw, const std::optional<kestrova::claws::ClawStatus>& status,
                         std::string_view project_name, const OperationsFilter& filter);

// White space trimmed at both ends, then cut to at most 160 bytes on a
// character boundary.
std::string preview_text(std::string_view text);

// One waiting request of a running claw.
struct ClawQueueRecord {
    std::string id;
    std::string clawId;
    std::string clawName;
    std::string projectId;
    std::string projectName;
    std::string source;
    std::string status = "queued";
    std::string payloadPreview;
    std::string payload;
    std::optional<std::uint64_t> createdAt;
    std::optional<std::string> completedAt;
    std::optional<std::uint64_t> durationMs;
    std::optional<std::string> resultPreview;
    std::optional<std::string> errorPreview;
    bool canRetry = false;
    bool canCancel = false;
};

// One schedule of a claw as the schedules listing shows it.
struct ClawScheduleRecord {
    std::string id;
    std::string clawId;
    std::string clawName;
    std::string projectId;
    std::string projectName;
    std::string label;
    std::string cron;
    bool enabled = false;
    std::uint64_t promptCount = 0;
    std::optional<std::string> nextRun;
    std::optional<std::string> lastRun;  // runs are not recorded
};

// One history file of a claw as the operations history lists it.
struct ClawHistoryRecord {
    std::string id;  // "<claw id>:<request id>"
    std::string clawId;
    std::string clawName;
    std::string projectId;
    std::string projectName;
    std::string source;
    std::string timestamp;
    std::uint64_t durationMs = 0;
    bool success = false;
    std::string requestId;
    std::string filePath;
    std::optional<std::string> resultPreview;
    std::optional<std::string> errorPreview;
    std::optional<std::string> payloadPreview;
    bool attachable = false;
};

struct ClawCounts {
    std::uint64_t total = 0;
    std::uint64_t running = 0;
    std::uint64_t processing = 0;
    std::uint64_t queued = 0;
    std::uint64_t stopped = 0;
    std::uint64_t dead = 0;
    std::uint64_t error = 0;
};

struct ClawNextRun {
    std::string clawId;
    std::string clawName;
    std::string projectId;
    std::string projectName;
    std::string scheduleId;
    std::string scheduleLabel;
    std::string runAt;
};

struct ClawAttentionItem {
    std::string clawId;
    std::string clawName;
    std::string projectId;
    std::string projectName;
    std::string reason;
    std::uint32_t pendingPermissions = 0;
    bool attachable = false;
};

struct ClawTelegramCounts {
    std::uint64_t configured = 0;
    std::uint64_t enabled = 0;
    std::uint64_t missingToken = 0;
};

struct ClawOperationsSummary {
    ClawCounts counts;
    std::uint64_t queueCount = 0;
    std::optional<ClawNextRun> nextRun;
    std::vector<ClawAttentionItem> attention;
    ClawTelegramCounts telegram;
};

// Body of POST /api/claws/operations/bulk.
struct BulkActionRequest {
    std::vector<std::string> clawIds;
    std::string action;
    std::optional<std::string> payload;
};

struct BulkActionResult {
    std::string clawId;
    bool success = false;
    std::optional<std::string> status;
    std::optional<std::string> error;
};

// Adds one claw to the Telegram counts: configured when Telegram is on or a
// token is set, missing a token when configured and the token is blank.
void count_telegram(ClawTelegramCounts& counts, const settings::ClawDefinition& claw);

// Whether a running claw can take a browser turn: idle or processing.
bool is_attachable(const std::optional<kestrova::claws::ClawStatus>& status);

// The waiting requests of every running claw that passes the filter, claws in
// settings order, each queue in its order.
Task<std::vector<ClawQueueRecord>> queue_record_view(const ClawsContext& ctx, const OperationsFilter& filter);

}  // namespace kestrova::routes::claws

namespace kestrova::record {

template <>
struct Schema<routes::claws::ClawQueueRecord> {
    using R = routes::claws::ClawQueueRecord;
    static constexpr std::string_view type_name = "ClawQueueRecord";
    static constexpr auto fields = record::fields(
        field("id", &R::id), field("clawId", &R::clawId), field("clawName", &R::clawName),
        field("projectId", &R::projectId), field("projectName", &R::projectName), field("source", &R::source),
        field("status", &R::status), field("payloadPreview", &R::payloadPreview), field("payload", &R::payload),
        field("createdAt", &R::createdAt), field("completedAt", &R::completedAt), field("durationMs", &R::durationMs),
        field("resultPreview", &R::resultPreview), field("errorPreview", &R::errorPreview),
        field("canRetry", &R::canRetry), field("canCancel", &R::canCancel));
};

template <>
struct Schema<routes::claws::ClawScheduleRecord> {
    using R = routes::claws::ClawScheduleRecord;
    static constexpr std::string_view type_name = "ClawScheduleRecord";
    static constexpr auto fields = record::fields(
        field("id", &R::id), field("clawId", &R::clawId), field("clawName", &R::clawName),
        field("projectId", &R::projectId), field("projectName", &R::projectName), field("label", &R::label),
        field("cron", &R::cron), field("enabled", &R::enabled), field("promptCount", &R::promptCount),
        field("nextRun", &R::nextRun), field("lastRun", &R::lastRun));
};

template <>
struct Schema<routes::claws::ClawHistoryRecord> {
    using R = routes::claws::ClawHistoryRecord;
    static constexpr std::string_view type_name = "ClawHistoryRecord";
    static constexpr auto fields = record::fields(
        field("id", &R::id), field("clawId", &R::clawId), field("clawName", &R::clawName),
        field("projectId", &R::projectId), field("projectName", &R::projectName), field("source", &R::source),
        field("timestamp", &R::timestamp), field("durationMs", &R::durationMs), field("success", &R::success),
        field("requestId", &R::requestId), field("filePath", &R::filePath), field("resultPreview", &R::resultPreview),
        field("errorPreview", &R::errorPreview), field("payloadPreview", &R::payloadPreview),
        field("attachable", &R::attachable));
};

template <>
struct Schema<routes::claws::ClawCounts> {
    using R = routes::claws::ClawCounts;
    static constexpr std::string_view type_name = "ClawCounts";
    static constexpr auto fields = record::fields(
        field("total", &R::total), field("running", &R::running), field("processing", &R::processing),
        field("queued", &R::queued), field("stopped", &R::stopped), field("dead", &R::dead), field("error", &R::error));
};

template <>
struct Schema<routes::claws::ClawNextRun> {
    using R = routes::claws::ClawNextRun;
    static constexpr std::string_view type_name = "ClawNextRun";
    static constexpr auto fields = record::fields(
        field("clawId", &R::clawId), field("clawName", &R::clawName), field("projectId", &R::projectId),
        field("projectName", &R::projectName), field("scheduleId", &R::scheduleId),
        field("scheduleLabel", &R::scheduleLabel), field("runAt", &R::runAt));
};

template <>
struct Schema<routes::claws::ClawAttentionItem> {
    using R = routes::claws::ClawAttentionItem;
    static constexpr std::string_view type_name = "ClawAttentionItem";
    static constexpr auto fields = record::fields(
        field("clawId", &R::clawId), field("clawName", &R::clawName), field("projectId", &R::projectId),
        field("projectName", &R::projectName), field("reason", &R::reason),
        field("pendingPermissions", &R::pendingPermissions), field("attachable", &R::attachable));
};

template <>
struct Schema<routes::claws::ClawTelegramCounts> {
    using R = routes::claws::ClawTelegramCounts;
    static constexpr std::string_view type_name = "ClawTelegramCounts";
    static constexpr auto fields = record::fields(field("configured", &R::configured), field("enabled", &R::enabled),
                                                  field("missingToken", &R::missingToken));
};

template <>
struct Schema<routes::claws::ClawOperationsSummary> {
    using R = routes::claws::ClawOperationsSummary;
    static constexpr std::string_view type_name = "ClawOperationsSummary";
    static constexpr auto fields = record::fields(field("counts", &R::counts), field("queueCount", &R::queueCount),
                                                  field("nextRun", &R::nextRun), field("attention", &R::attention),
                                                  field("telegram", &R::telegram));
};

template <>
struct Schema<routes::claws::BulkActionRequest> {
    using R = routes::claws::BulkActionRequest;
    static constexpr std::string_view type_name = "BulkActionRequest";
    static constexpr auto fields = record::fields(field("clawIds", &R::clawIds, required),
                                                  field("action", &R::action, required), field("payload", &R::payload));
};

template <>
struct Schema<routes::claws::BulkActionResult> {
    using R = routes::claws::BulkActionResult;
    static constexpr std::string_view type_name = "BulkActionResult";
    static constexpr auto fields = record::fields(field("clawId", &R::clawId), field("success", &R::success),
                                                  field("status", &R::status), field("error", &R::error));
};

}  // namespace kestrova::record
