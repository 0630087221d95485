#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/goal.hpp"

namespace kestrova::settings {

// Placeholders a goal-judging prompt template must hold, in this order.
inline constexpr std::string_view judge_placeholders[] = {
    "{{goal}}", "{{conversation}}", "{{iteration}}", "{{maxIterations}}", "{{criterionIndex}}", "{{totalCriteria}}"};
// Placeholders the hand-off text between criteria must hold.
inline constexpr std::string_view handoff_placeholders[] = {"{{verdict}}", "{{nextCriterion}}", "{{criterionIndex}}",
                                                            "{{totalCriteria}}"};

// The built-in goal-judging prompt (1258 bytes) and hand-off text (148 bytes).
std::string default_judge_prompt();
std::string default_handoff_template();
// One template: id "default", name "Default", the built-in judging prompt.
std::vector<PromptTemplate> default_prompt_templates();

// The placeholders that `text` lacks, in list order (all of them when the text
// is blank); nullopt when none is missing.
std::optional<std::vector<std::string>> missing_placeholders(std::string_view text,
                                                             std::span<const std::string_view> placeholders);
// "Prompt template is missing required placeholder(s): {{goal}}, {{iteration}}",
// or "Prompt template invalid" for an empty list.
std::string template_placeholder_error(const std::vector<std::string>& missing);

// Gives the first template with id "default" the built-in prompt when its
// content lacks a judge placeholder, or puts the built-in template in front
// when no template has that id.
std::vector<PromptTemplate> ensure_default_prompt_template(std::vector<PromptTemplate> templates);

}  // namespace kestrova::settings
