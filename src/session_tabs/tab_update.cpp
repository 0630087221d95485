/*
 * Provides the record reader for the tab change body.
 */
#include "session_tabs/tab_update.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::session_tabs::UpdateSessionRequest)
