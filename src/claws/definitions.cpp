/*
 * Validates the bodies that create or change a claw and turns them into stored definitions.
 * new_definition() checks and builds in one step. An update takes two: update_refusal() only
 * checks and apply_update() only merges, so the caller must ask for the refusal first. Both paths
 * share cron_errors_message() for the list of schedules, and the helper templates below carry the
 * rules for absent, null and empty values.
 */
#include "claws/definitions.hpp"

#include "cron/cron.hpp"
#include "util/unicode_text.hpp"

namespace kestrova::claws {

namespace {

// Text of white space only counts as blank, whereas empty_as_absent() drops only text of length
// zero.
bool blank(const std::string& text) { return text::trim_white_space(text).empty(); }

std::optional<std::string> empty_as_absent(std::optional<std::string> text) {
    if (text && text->empty()) return std::nullopt;
    return text;
}

}  // namespace

// Stops at the first failing schedule, and returns nothing when all pass or the list is empty.
std::optional<std::string> cron_errors_message(const std::vector<settings::CronSchedule>& schedules) {
    for (std::size_t i = 0; i < schedules.size(); ++i) {
        const auto& schedule = schedules[i];
        // Positions are shown from 1, so an unlabelled schedule at index 0 is called "Schedule
        // #1".
        std::string name = schedule.label.empty() ? "Schedule #" + std::to_string(i + 1) : schedule.label;
        // The cron text is checked before the prompts, so a schedule with both faults reports the
        // cron one.
        if (auto checked = cron::validate_claw_cron(schedule.cron); !checked)
            return name + ": " + checked.error().message();
        // One prompt with visible text is enough; blank ones beside it are accepted.
        bool has_prompt = false;
        for (const auto& prompt : schedule.prompts) has_prompt = has_prompt || !blank(prompt);
        if (!has_prompt) return name + ": at least one non-empty prompt is required";
    }
    return std::nullopt;
}

std::expected<settings::ClawDefinition, ClawError> new_definition(settings::CreateClawRequest request, std::string id,
                                                                  std::string created_at) {
    using Kind = ClawError::Kind;
    // All checks come before the first move out of the request, and the first failure decides
    // which error is returned.
    if (blank(request.name)) return std::unexpected(ClawError{Kind::name_required});
    if (blank(request.agentId)) return std::unexpected(ClawError{Kind::agent_id_required});
    // An empty schedule skips the check because it is stored as absent further down.
    if (request.schedule && !request.schedule->empty())
        if (auto checked = cron::validate_claw_cron(*request.schedule); !checked)
            return std::unexpected(ClawError{Kind::invalid_schedule, checked.error().message()});
    if (request.schedules)
        if (auto failed = cron_errors_message(*request.schedules))
            return std::unexpected(ClawError{Kind::invalid_schedule, std::move(*failed)});
    settings::ClawDefinition out;
    out.id = std::move(id);
    out.name = std::move(request.name);
    out.agentId = std::move(request.agentId);
    out.projectId = std::move(request.projectId);
    out.skill = empty_as_absent(std::move(request.skill));
    out.schedule = empty_as_absent(std::move(request.schedule));
    out.enabled = request.enabled;
    out.autoStart = request.autoStart;
    out.keepAlive = request.keepAlive;
    out.saveHistory = request.saveHistory;
    out.description = std::move(request.description);
    out.cronPayload = std::move(request.cronPayload);
    // When the list is not sent, the definition keeps its default schedules.
    if (request.schedules) out.schedules = std::move(*request.schedules);
    out.createdAt = std::move(created_at);
    out.telegramBotToken = std::move(request.telegramBotToken);
    out.telegramAllowedChatIds = std::move(request.telegramAllowedChatIds);
    out.telegramEnabled = request.telegramEnabled;
    out.permissionMode = std::move(request.permissionMode);
    out.modelId = empty_as_absent(std::move(request.modelId));
    out.restartOnTrigger = request.restartOnTrigger;
    out.telegramProxyUrl = std::move(request.telegramProxyUrl);
    return out;
}

// Leaves the request untouched so that it can be passed on to apply_update() afterwards.
std::optional<std::string> update_refusal(const settings::UpdateClawRequest& request) {
    if (request.schedule && !request.schedule->empty())
        if (auto checked = cron::validate_claw_cron(*request.schedule); !checked) return checked.error().message();
    // A null list has no value and passes here, since apply_update() takes it as an order to clear
    // the schedules.
    if (request.schedules.has_value()) return cron_errors_message(request.schedules.value());
    return std::nullopt;
}

namespace {

// Handles the three states of a key: null empties the stored value, a value replaces it, and an
// absent key matches neither branch and leaves it alone.
template <class T>
void clear_or_set(std::optional<T>& stored, record::Tristate<T>&& sent) {
    if (sent.is_null())
        stored.reset();
    else if (sent.has_value())
        stored = std::move(sent).value();
}

// An empty text clears as null does.
void clear_or_set_text(std::optional<std::string>& stored, record::Tristate<std::string>&& sent) {
    // The emptiness test runs on the merged result, so an empty text already stored is also
    // cleared when the key is absent.
    clear_or_set(stored, std::move(sent));
    if (stored && stored->empty()) stored.reset();
}

// For fields that must hold a value: they can be replaced but not cleared.
template <class T>
void set_if_sent(T& stored, std::optional<T>&& sent) {
    if (sent) stored = std::move(*sent);
}

// For optional fields that an update cannot clear. The template above does not fit them, because T
// would be deduced as an optional from one argument and as the plain type from the other.
template <class T>
void set_if_sent(std::optional<T>& stored, std::optional<T>&& sent) {
    if (sent) stored = std::move(sent);
}

}  // namespace

// Does no checking of its own. The request is taken by value so that its texts can be moved into
// the claw rather than copied.
void apply_update(settings::ClawDefinition& claw, settings::UpdateClawRequest request) {
    set_if_sent(claw.name, std::move(request.name));
    set_if_sent(claw.agentId, std::move(request.agentId));
    set_if_sent(claw.projectId, std::move(request.projectId));
    clear_or_set_text(claw.skill, std::move(request.skill));
    // null reads as absent for these two keys, so only a text changes them.
    if (request.schedule) claw.schedule = request.schedule->empty() ? std::nullopt : std::move(request.schedule);
    set_if_sent(claw.enabled, std::move(request.enabled));
    set_if_sent(claw.autoStart, std::move(request.autoStart));
    set_if_sent(claw.keepAlive, std::move(request.keepAlive));
    set_if_sent(claw.saveHistory, std::move(request.saveHistory));
    set_if_sent(claw.description, std::move(request.description));
    set_if_sent(claw.cronPayload, std::move(request.cronPayload));
    // The stored list is a plain vector, not an optional, so null becomes an empty list. A sent
    // list replaces the old one as a whole; single schedules are not merged.
    if (request.schedules.is_null())
        claw.schedules.clear();
    else if (request.schedules.has_value())
        claw.schedules = std::move(request.schedules).value();
    // An empty text sent for one of these keys is stored as it is; only null clears, unlike skill
    // above.
    clear_or_set(claw.telegramBotToken, std::move(request.telegramBotToken));
    clear_or_set(claw.telegramAllowedChatIds, std::move(request.telegramAllowedChatIds));
    clear_or_set(claw.telegramEnabled, std::move(request.telegramEnabled));
    clear_or_set(claw.telegramLastOffset, std::move(request.telegramLastOffset));
    clear_or_set(claw.permissionMode, std::move(request.permissionMode));
    clear_or_set(claw.modelId, std::move(request.modelId));
    set_if_sent(claw.restartOnTrigger, std::move(request.restartOnTrigger));
    clear_or_set(claw.telegramProxyUrl, std::move(request.telegramProxyUrl));
}

}  // namespace kestrova::claws
