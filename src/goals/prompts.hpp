#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acp_manager/session_state.hpp"
#include "util/awaitable.hpp"

namespace kestrova::settings {
class SettingsHandle;
struct GoalAgentConfig;
}  // namespace kestrova::settings
namespace kestrova::acp_manager {
class AcpManager;
}

// The texts of a judgement: the transcript of the target session, the judge
// prompt, the reminder after an unreadable reply and the hand-over text.
namespace kestrova::goals {

// The built-in judge prompt (the settings' "default" template has the same text).
std::string default_prompt_template();
// Sent alone when the judge's reply held no usable action.
extern const std::string_view parse_reminder;

// "&", "<", ">" and '"' as entities, in that order.
std::string escape_xml(std::string_view text);

// Appends the pending assistant text as one message line and empties it.
void flush_assistant_text(std::string& pending, std::string& transcript);

// The events numbered above `cursor` as a transcript; `cursor` moves to the
// highest number seen.
std::string render_transcript(const std::vector<acp_manager::SequencedEvent>& log, std::uint64_t& cursor);
// The same over the target session's event log; "<conversation />" when the
// session has no connection.
std::string build_transcript(const acp_manager::AcpManager& manager, const std::string& target, std::uint64_t& cursor);

// The template with `id`, else the "default" one, else the built-in prompt.
std::string choose_prompt_template(const settings::GoalAgentConfig& config, const std::optional<std::string>& id);
Task<std::string> select_prompt_template(settings::SettingsHandle& settings, std::optional<std::string> id);

std::string render_judge_prompt(std::string_view tmpl, std::string_view criterion, std::string_view transcript,
                                std::uint32_t iteration, std::uint32_t max_iterations, std::uint32_t criterion_index,
                                std::uint32_t total_criteria);
std::string render_handoff(std::string_view tmpl, std::string_view verdict, std::string_view next_criterion,
                           std::uint32_t criterion_index, std::uint32_t total_criteria);

}  // namespace kestrova::goals
