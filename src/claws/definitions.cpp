#include "claws/definitions.hpp"

#include "cron/cron.hpp"
#include "util/unicode_text.hpp"

namespace kestrova::claws {

namespace {

bool blank(const std::string& text) { return text::trim_white_space(text).empty(); }

std::optional<std::string> empty_as_absent(std::optional<std::string> text) {
    if (text && text->empty()) return std::nullopt;
    return text;
}

}  // namespace

std::optional<std::string> cron_errors_message(const std::vector<settings::CronSchedule>& schedules) {
    for (std::size_t i = 0; i < schedules.size(); ++i) {
        const auto& schedule = schedules[i];
        std::string name = schedule.label.empty() ? "Schedule #" + std::to_string(i + 1) : schedule.label;
        if (auto checked = cron::validate_claw_cron(schedule.cron); !checked) return name + ": " + checked.error();
        bool has_prompt = false;
        for (const auto& prompt : schedule.prompts) has_prompt = has_prompt || !blank(prompt);
        if (!has_prompt) return name + ": at least one non-empty prompt is required";
    }
    return std::nullopt;
}

std::expected<settings::ClawDefinition, std::string> new_definition(settings::CreateClawRequest request,
                                                                    std::string id, std::string created_at) {
    if (blank(request.name)) return std::unexpected(std::string("name is required"));
    if (blank(request.agentId)) return std::unexpected(std::string("agentId is required"));
    if (request.schedule && !request.schedule->empty())
        if (auto checked = cron::validate_claw_cron(*request.schedule); !checked)
            return std::unexpected(checked.error());
    if (request.schedules)
        if (auto failed = cron_errors_message(*request.schedules)) return std::unexpected(*failed);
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

}  // namespace kestrova::claws
