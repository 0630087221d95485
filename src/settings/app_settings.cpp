#include "settings/app_settings.hpp"

#include "record/engine.hpp"
#include "settings/goal_map_codec.hpp"

namespace kestrova::settings {

AppSettings default_settings() {
    AppSettings s;
    // A fresh document already holds the chat agents and needs no title migration.
    s.chatAgentsSeeded = true;
    s.sessionTitlesMigrated = true;
    return s;
}

}  // namespace kestrova::settings

KESTROVA_RECORD_READER(kestrova::settings::AppSettings)
KESTROVA_RECORD_WRITER(kestrova::settings::AppSettings)
