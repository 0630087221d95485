/*
 * Checks the goal-agent part of a settings update and applies it to a config the caller owns.
 * apply_goal_agent walks the keys in a fixed order: an absent key leaves its field alone, null
 * restores a default or clears, and a value is checked before it is moved in. The two list
 * checkers return refusals whose text points at the failing entry by index or id. Keys applied
 * before a refusal stay changed, so the caller must pass a copy it can throw away.
 */
#include <algorithm>

#include "routes/settings/update.hpp"
#include "settings/goal_templates.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"

namespace kestrova::routes::settings {

namespace {

using kestrova::settings::CriteriaPreset;
using kestrova::settings::GoalAgentConfig;
using kestrova::settings::PromptTemplate;
using text::trim_white_space;

// Exactly the limit still passes. The refusal texts below spell these numbers out again, so a
// changed limit needs its message changed with it.
constexpr std::size_t max_presets = 200;
constexpr std::size_t max_preset_name_chars = 100;
constexpr std::size_t max_criteria = 50;
constexpr std::size_t max_criterion_chars = 4000;

// The bare std::unexpected converts to each result type used here, so the checkers and
// apply_goal_agent can all return it directly.
std::unexpected<UpdateRefusal> refuse(std::string text) { return std::unexpected(UpdateRefusal{400, std::move(text)}); }

// Indexes count from zero, and calls nest: at("criteriaPresets[0].criteria", 3) gives
// "criteriaPresets[0].criteria[3]".
std::string at(std::string_view list, std::size_t i) { return std::string(list) + "[" + std::to_string(i) + "]"; }

// Only reads the list: trimming serves the comparisons and the stored text is not altered. An
// empty list passes.
std::expected<void, UpdateRefusal> check_templates(const std::vector<PromptTemplate>& templates) {
    // Holds views rather than copies, so the text behind them must stay in place until the loop
    // ends.
    std::vector<std::string_view> ids;
    for (std::size_t i = 0; i < templates.size(); ++i) {
        const auto& t = templates[i];
        auto id = trim_white_space(t.id);
        if (id.empty()) return refuse(at("promptTemplates", i) + ".id must not be empty");
        // Ids are compared after trimming, so "a" and " a " count as duplicates.
        if (std::find(ids.begin(), ids.end(), id) != ids.end())
            return refuse("promptTemplates contains duplicate id '" + std::string(id) + "'");
        ids.push_back(id);
        if (trim_white_space(t.name).empty()) return refuse(at("promptTemplates", i) + ".name must not be empty");
        // An engaged result carries what is missing, so true means refusal here.
        if (auto missing = kestrova::settings::missing_placeholders(t.content, kestrova::settings::judge_placeholders))
            return refuse(at("promptTemplates", i) + ": " + kestrova::settings::template_placeholder_error(*missing));
    }
    return {};
}

// Checks the presets and answers them trimmed.
std::expected<std::vector<CriteriaPreset>, UpdateRefusal> checked_presets(const std::vector<CriteriaPreset>& presets) {
    // Runs before the loop, which also bounds the pairwise duplicate search: 200 presets need at
    // most 19,900 id comparisons.
    if (presets.size() > max_presets)
        return refuse("criteriaPresets has " + std::to_string(presets.size()) + " entries; the limit is 200");
    std::vector<CriteriaPreset> out;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const auto& p = presets[i];
        const std::string where = at("criteriaPresets", i);
        auto id = trim_white_space(p.id);
        if (id.empty()) return refuse(where + ".id must not be empty");
        // Entries in out are already trimmed, so trimmed ids are compared on both sides.
        if (std::any_of(out.begin(), out.end(), [&](const CriteriaPreset& seen) { return seen.id == id; }))
            return refuse("criteriaPresets contains duplicate id '" + std::string(id) + "'");
        auto name = trim_white_space(p.name);
        if (name.empty()) return refuse(where + ".name must not be empty");
        // Measured after trimming, so surrounding white space does not use up the limit.
        if (utf8::char_count(name) > max_preset_name_chars) return refuse(where + ".name exceeds 100 chars");
        if (p.criteria.empty()) return refuse(where + ".criteria must contain at least one entry");
        if (p.criteria.size() > max_criteria)
            return refuse(where + ".criteria has " + std::to_string(p.criteria.size()) + " entries; the limit is 50");
        CriteriaPreset trimmed{std::string(id), std::string(name), {}};
        for (std::size_t j = 0; j < p.criteria.size(); ++j) {
            auto criterion = trim_white_space(p.criteria[j]);
            // One blank criterion refuses the whole update; it is not silently dropped.
            if (criterion.empty()) return refuse(at(where + ".criteria", j) + " must not be empty");
            if (utf8::char_count(criterion) > max_criterion_chars)
                return refuse(at(where + ".criteria", j) + " exceeds 4000 chars");
            trimmed.criteria.emplace_back(criterion);
        }
        out.push_back(std::move(trimmed));
    }
    return out;
}

}  // namespace

std::expected<void, UpdateRefusal> apply_goal_agent(GoalAgentConfig& config,
                                                    record::Tristate<kestrova::settings::PartialGoalAgentConfig> sent) {
    if (sent.is_absent()) return {};
    if (sent.is_null()) {
        config = GoalAgentConfig{};
        return {};
    }
    auto& body = sent.value();
    // Null and value exclude each other, so at most one of the two tests in each pair below runs,
    // and an absent key passes both.
    if (body.agentId.is_null()) config.agentId.reset();
    if (body.agentId.has_value()) config.agentId = std::move(body.agentId.value());

    if (body.promptTemplates.is_null()) config.promptTemplates = kestrova::settings::default_prompt_templates();
    if (body.promptTemplates.has_value()) {
        // The check has to come before the move, which gives the list away. Its result type
        // matches this function's, so the refusal is returned as it is.
        if (auto checked = check_templates(body.promptTemplates.value()); !checked) return checked;
        config.promptTemplates = kestrova::settings::ensure_default_prompt_template(
            std::move(body.promptTemplates.value()));
    }

    if (body.handoffTemplate.is_null()) config.handoffTemplate = kestrova::settings::default_handoff_template();
    if (body.handoffTemplate.has_value()) {
        if (auto missing = kestrova::settings::missing_placeholders(body.handoffTemplate.value(),
                                                                    kestrova::settings::handoff_placeholders))
            return refuse(kestrova::settings::template_placeholder_error(*missing));
        config.handoffTemplate = std::move(body.handoffTemplate.value());
    }

    // Reads the number from a fresh config, so the default is kept in one place.
    if (body.defaultMaxIterations.is_null()) config.defaultMaxIterations = GoalAgentConfig{}.defaultMaxIterations;
    if (body.defaultMaxIterations.has_value()) {
        auto n = body.defaultMaxIterations.value();
        // Out-of-range numbers are refused, not clamped: 0 and 1001 fail, 1 and 1000 pass.
        if (n < 1 || n > 1000)
            return refuse("goalAgent.defaultMaxIterations must be in 1..=1000 (got " + std::to_string(n) + ")");
        config.defaultMaxIterations = n;
    }

    if (body.criteriaPresets.is_null()) config.criteriaPresets.clear();
    if (body.criteriaPresets.has_value()) {
        auto presets = checked_presets(body.criteriaPresets.value());
        // The value types differ here, so the error has to be wrapped again. A sent empty list
        // passes the check and clears the presets just as null does.
        if (!presets) return std::unexpected(std::move(presets.error()));
        config.criteriaPresets = std::move(*presets);
    }
    return {};
}

}  // namespace kestrova::routes::settings
