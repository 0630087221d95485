/*
 * Reads the session goal map entry by entry so that a goal that fails conversion costs only
 * itself. Broken syntax or a value that is not an object still fails the whole read.
 */
#pragma once

// How `sessionGoals` is read and written; included where the settings
// document's reader is instantiated.

#include <string>

#include <nlohmann/json.hpp>

#include "record/api.hpp"
#include "record/codec_value.hpp"
#include "settings/goal.hpp"

namespace kestrova::settings {
// Logs the skipped entry.
void warn_unreadable_goal(const std::string& key, const std::string& reason);
}  // namespace kestrova::settings

namespace kestrova::record::detail {

template <>
struct Codec<settings::SessionGoalMap> {
    template <class Src>
    static bool read(Src& src, settings::SessionGoalMap& out) {
        out.clear();
        if (src.peek() != Kind::object) return src.fail_invalid_type(Expected{"a map"});
        typename Src::ObjectCursor c;
        if (!src.begin_object(c)) return false;
        for (;;) {
            bool more = false;
            std::string_view key_view;
            if (!src.next_key(c, more, key_view)) return false;
            if (!more) break;
            // Copied first, since the view may not outlast parsing the value.
            std::string key(key_view);
            if (!src.colon()) return false;
            nlohmann::ordered_json value;
            // Consumes the whole value before any conversion, so after a bad goal the source
            // already stands at the next entry.
            if (!src.parse_value(value)) return false;
            auto goal = record::from_value<settings::SessionGoal>(std::move(value));
            if (!goal) {
                settings::warn_unreadable_goal(key, goal.error().describe());
                continue;
            }
            // For a repeated key the last readable goal wins; an unreadable repeat leaves the
            // earlier one in place.
            out.insert_or_assign(std::move(key), std::move(*goal));
        }
        return src.end_object(c);
    }
    template <class Sink>
    static void write(Sink& s, const settings::SessionGoalMap& v, WriteMode mode) {
        Codec<OrderedMap<settings::SessionGoal>>::write(s, v, mode);
    }
};

}  // namespace kestrova::record::detail
