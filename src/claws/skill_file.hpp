#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "claws/claw_error.hpp"

namespace kestrova::claws {

// Blocking. Writes ".claude/skills/claw/SKILL.md" of the project: the
// launcher skill that lists the project's other skills. The folders on the
// way must be real folders, so nothing is written through a link.
std::expected<void, ClawError> write_claw_skill_file(const std::filesystem::path& project);

// The launcher text for a list of skill names, already sorted and joined.
std::string claw_skill_text(const std::string& skills);

}  // namespace kestrova::claws
