#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The commit-message prompt: a template whose placeholders {{rules}},
// {{subject_hint}} and {{diff}} are filled per request.
namespace kestrova::ai::prompt {

// The text of the first of "CLAUDE.md", "AGENTS.md", ".rules" in `dir` that
// reads as UTF-8 and is not blank. Blocking.
std::optional<std::string> load_project_rules(const std::filesystem::path& dir);

std::string build_prompt(std::string_view template_text, const std::optional<std::string>& rules,
                         const std::optional<std::string>& subject, std::string_view diff);

// A non-empty value replaces each occurrence (its final line feeds removed);
// an empty one removes each line that holds only the placeholder, together
// with the blank line before it and the blank line after it.
std::string fill_placeholder(std::string_view template_text, std::string_view placeholder, std::string_view value);

}  // namespace kestrova::ai::prompt
