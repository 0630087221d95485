/*
 * Supplies the built-in goal prompts and checks that custom ones hold the placeholders they need.
 * Settings migration relies on the checks to decide between a stored prompt and the built-in one,
 * so the built-in text must itself pass them.
 */
#include "settings/goal_templates.hpp"

#include <algorithm>

#include "util/unicode_text.hpp"

namespace kestrova::settings {

// Must contain all six entries of judge_placeholders. If an edit dropped one, the fallback for
// incomplete templates would itself be incomplete.
std::string default_judge_prompt() {
    return R"(You are the goal-judging supervisor for a target coding agent.

Your job is to decide, after each turn of the target agent, whether the user's success criterion has been met. You DO NOT have tool access — you can only read the conversation transcript and make a decision based on it.

You are evaluating criterion {{criterionIndex}} of {{totalCriteria}}.

Success criterion (verbatim from the user):
{{goal}}

Iteration: {{iteration}} of {{maxIterations}}

Target-session conversation so far (events emitted since the previous evaluation):
{{conversation}}

Respond with EXACTLY ONE of the following XML actions and nothing else. Do not narrate. Do not use markdown. Do not include anything outside the action tag.

  <action type="continue">Short, concrete, natural-language guidance for the target agent on what to do next. Be specific. Address the target agent directly.</action>

OR

  <action type="complete">Brief reason why the success criterion has been met based on the conversation above.</action>

If you are not sure, emit a continue action with guidance toward verification (e.g. ask the target agent to run the tests or read the relevant file). Do NOT emit complete unless the conversation contains clear evidence the criterion is satisfied.
)";
}

std::string default_handoff_template() {
    return "✓ Previous criterion satisfied: {{verdict}}\n"
           "\n"
           "Now work toward the next success criterion ({{criterionIndex}}/{{totalCriteria}}):\n"
           "{{nextCriterion}}\n";
}

std::vector<PromptTemplate> default_prompt_templates() {
    return {PromptTemplate{"default", "Default", default_judge_prompt()}};
}

// Looks for each placeholder as an exact, case-sensitive substring, so "{{ goal }}" with spaces
// does not count. For the judge list, a text holding only "{{goal}}" yields the other five.
std::optional<std::vector<std::string>> missing_placeholders(std::string_view text,
                                                             std::span<const std::string_view> placeholders) {
    std::vector<std::string> missing;
    const bool blank = text::trim_white_space(text).empty();
    for (auto p : placeholders)
        if (blank || text.find(p) == std::string_view::npos) missing.emplace_back(p);
    if (missing.empty()) return std::nullopt;
    return missing;
}

std::string template_placeholder_error(const std::vector<std::string>& missing) {
    if (missing.empty()) return "Prompt template invalid";
    std::string s = "Prompt template is missing required placeholder(s): ";
    for (std::size_t i = 0; i < missing.size(); ++i) {
        // The separator goes before each entry but the first, so a single name has no comma.
        if (i) s += ", ";
        s += missing[i];
    }
    return s;
}

// Takes the list by value, so a caller that moves its list in gets the same storage edited and
// returned. Templates with other ids pass through unchecked.
std::vector<PromptTemplate> ensure_default_prompt_template(std::vector<PromptTemplate> templates) {
    auto it = std::find_if(templates.begin(), templates.end(),
                           [](const PromptTemplate& t) { return t.id == "default"; });
    if (it == templates.end()) {
        templates.insert(templates.begin(), default_prompt_templates().front());
        return templates;
    }
    // Only the content is replaced; a name the user gave the default template is kept.
    if (missing_placeholders(it->content, judge_placeholders)) it->content = default_judge_prompt();
    return templates;
}

}  // namespace kestrova::settings
