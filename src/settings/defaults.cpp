/*
 * Supplies the texts that settings keys start with, each as a new string that the caller owns.
 */
#include "settings/defaults.hpp"

namespace kestrova::settings {

std::string default_cli() { return "claude"; }
std::string default_agent_id() { return "builtin:claude"; }
std::string default_auto_approve_permissions() { return "ask"; }
std::string default_notification_sound() { return "abstract"; }
std::string default_worktree_merge_strategy() { return "merge"; }
std::string default_agent_mode() { return "pty"; }
std::string default_remote_host() { return "localhost"; }

std::string default_commit_message_prompt() {
    // The raw string keeps each byte, so its lines must stay at the left margin: indentation would
    // become part of the prompt. A closing parenthesis directly followed by a double quote would
    // end the text early. The terminator follows the last code fence at once, which avoids a final
    // line feed.
    return R"(You are an expert at writing concise, well-formed git commit messages.

Below is a unified diff of changes about to be committed. Generate a commit message following the Conventional Commits format:

- Subject line: <type>(<scope>): <subject> — ≤72 characters, imperative mood, no trailing period.
- Optional body: blank line, then 1-3 short paragraphs explaining WHY the change was made, not WHAT (the diff already shows what).

Respect any project-specific rules included below.

Output ONLY the commit message. No code fences, no explanations, no preamble.

{{rules}}

{{subject_hint}}

Diff:
```diff
{{diff}}
```)";
}

}  // namespace kestrova::settings
