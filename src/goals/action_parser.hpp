#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/goal.hpp"

namespace kestrova::goals {

// The judge's verdict: its kind and the element's body exactly as written.
struct GoalAction {
    settings::GoalActionType kind;
    std::string text;
    friend bool operator==(const GoalAction&, const GoalAction&) = default;
};

// The first well-formed `<action type="continue|complete">...</action>` in a
// reply (tag, attribute and value in any ASCII case; elements of other types
// are passed over whole); none when there is no such element.
std::optional<GoalAction> parse_action(std::string_view reply);

}  // namespace kestrova::goals
