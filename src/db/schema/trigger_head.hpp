#pragma once

#include <string>
#include <string_view>

namespace kestrova::db::introspect {

struct TriggerHead {
    std::string timing;  // "INSTEAD OF", "BEFORE", "AFTER" or empty
    std::string event;   // "INSERT", "UPDATE", "DELETE" or empty
};

// The timing and event of an SQLite CREATE TRIGGER statement, read from its
// head only: after the trigger's name and before its body, so that neither
// a name, a WHEN clause after the event, nor the body's statements count.
TriggerHead read_trigger_head(std::string_view sql);

}  // namespace kestrova::db::introspect
