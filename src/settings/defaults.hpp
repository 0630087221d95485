#pragma once

#include <string>

namespace kestrova::settings {

// Values that keys of the settings document take when they are missing.
std::string default_cli();                       // "claude"
std::string default_agent_id();                  // "builtin:claude"
std::string default_auto_approve_permissions();  // "ask"
std::string default_notification_sound();        // "abstract"
std::string default_worktree_merge_strategy();   // "merge"
std::string default_agent_mode();                // "pty"
std::string default_remote_host();               // "localhost"
// The built-in commit-message prompt (620 bytes, placeholders {{rules}},
// {{subject_hint}} and {{diff}}, no line feed at the end).
std::string default_commit_message_prompt();

}  // namespace kestrova::settings
