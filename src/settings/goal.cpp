/*
 * Turns stored goal records into the in-memory ones, folding older single-value keys into the
 * lists used now. The from_raw hooks of the schemas in goal.hpp pass the raw structs here as
 * rvalues, so most strings and lists are moved out of them. An incomplete default judging template
 * falls back to the built-in prompt, whereas a goal with no criterion at all is a read error.
 */
#include "settings/goal.hpp"

#include <algorithm>

#include "record/engine.hpp"
#include "settings/goal_templates.hpp"
#include "util/logger.hpp"
#include "util/unicode_text.hpp"

namespace kestrova::settings {

std::expected<GoalAgentConfig, record::ReadError> goal_agent_from_raw(GoalAgentConfigRaw&& raw) {
    GoalAgentConfig out;
    out.agentId = std::move(raw.agentId);
    out.handoffTemplate = std::move(raw.handoffTemplate);
    out.defaultMaxIterations = raw.defaultMaxIterations;
    out.criteriaPresets = std::move(raw.criteriaPresets);
    // A non-empty list wins over the single template, which is then ignored. An empty list counts
    // as absent.
    if (raw.promptTemplates && !raw.promptTemplates->empty()) {
        out.promptTemplates = ensure_default_prompt_template(std::move(*raw.promptTemplates));
    } else if (!raw.promptTemplate || missing_placeholders(*raw.promptTemplate, judge_placeholders)) {
        out.promptTemplates = default_prompt_templates();
    } else {
        out.promptTemplates = {PromptTemplate{"default", "Default", std::move(*raw.promptTemplate)}};
    }
    return out;
}

std::expected<SessionGoal, record::ReadError> session_goal_from_raw(SessionGoalRaw&& raw) {
    SessionGoal g;
    if (raw.criteriaList && !raw.criteriaList->empty()) {
        g.criteriaList = std::move(*raw.criteriaList);
    } else {
        // A view into raw.successCriteria, so that string may be moved from only after the
        // criterion has its own copy.
        std::string_view text = text::trim_white_space(raw.successCriteria);
        if (text.empty())
            return std::unexpected(record::ReadError{
                .text = "SessionGoal record has neither criteriaList nor successCriteria; record is malformed"});
        Criterion c;
        c.text = std::string(text);
        c.iteration = raw.iteration;
        c.goalAgentConnectionId = raw.goalAgentConnectionId;
        // Only an achieved goal archives its criterion; cancelled and failed goals keep an active
        // one.
        if (raw.status == GoalStatus::achieved) {
            c.status = CriterionStatus::archived;
            if (raw.lastActionType == GoalActionType::complete && raw.lastActionText) c.verdict = raw.lastActionText;
            // An updatedAt of 0 is the default for an absent key, so archivedAt stays unset.
            if (raw.updatedAt > 0) c.archivedAt = raw.updatedAt;
        } else {
            c.status = CriterionStatus::active;
        }
        g.criteriaList.push_back(std::move(c));
    }
    g.targetSessionId = std::move(raw.targetSessionId);
    g.goalAgentConnectionId = std::move(raw.goalAgentConnectionId);
    g.composerText = std::move(raw.composerText);
    // Both branches above leave at least one criterion, so size() - 1 cannot wrap. With three
    // criteria a stored index of 7 becomes 2.
    g.currentCriterionIndex = std::min<std::uint32_t>(raw.currentCriterionIndex,
                                                      std::uint32_t(g.criteriaList.size() - 1));
    g.successCriteria = std::move(raw.successCriteria);
    g.agentId = std::move(raw.agentId);
    g.iteration = raw.iteration;
    g.maxIterations = raw.maxIterations;
    g.status = raw.status;
    g.lastActionType = raw.lastActionType;
    g.lastActionText = std::move(raw.lastActionText);
    g.forwardedPrompts = std::move(raw.forwardedPrompts);
    g.startedAt = raw.startedAt;
    g.updatedAt = raw.updatedAt;
    g.terminationReason = std::move(raw.terminationReason);
    g.promptTemplateId = std::move(raw.promptTemplateId);
    return g;
}

}  // namespace kestrova::settings

KESTROVA_RECORD_READER(kestrova::settings::GoalAgentConfig)
KESTROVA_RECORD_WRITER(kestrova::settings::GoalAgentConfig)
KESTROVA_RECORD_READER(kestrova::settings::SessionGoal)
KESTROVA_RECORD_WRITER(kestrova::settings::SessionGoal)
KESTROVA_RECORD_READER(kestrova::settings::PromptTemplate)
KESTROVA_RECORD_READER(kestrova::settings::CriteriaPreset)
KESTROVA_RECORD_READER(kestrova::settings::Criterion)

namespace kestrova::settings {

void warn_unreadable_goal(const std::string& key, const std::string& reason) {
    logging::get("kestrova::settings")->warn("[goal] skipping unreadable goal record '" + key + "': " + reason);
}

}  // namespace kestrova::settings
