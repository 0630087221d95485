/*
 * Gathers the names of a project's skills, puts them into a launcher text and writes that text as
 * one file. write_claw_skill_file drives the rest: it lists and joins the names, checks the folder
 * path for links, creates the folders, checks the path again and only then replaces the file.
 * Trouble with the folders is reported as skill_dir, trouble with the write as skill_write.
 */
#include "claws/skill_file.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/replace_file.hpp"
#include "util/os_error.hpp"
#include "util/utf8.hpp"

namespace kestrova::claws {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> project_skills(const fs::path& skills_dir) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(skills_dir, ec);
    // A project without a skills folder is no error: the list stays empty and the launcher is
    // still written.
    if (ec) return names;
    for (const fs::directory_entry& entry : it) {
        std::error_code entry_ec;
        if (!entry.is_directory(entry_ec)) continue;  // follows links
        std::string name = entry.path().filename().string();
        // The launcher's own folder is left out, or it would list itself from the second run on.
        if (!utf8::is_valid(name) || name == "claw") continue;
        (void)fs::status(entry.path() / "SKILL.md", entry_ec);
        if (entry_ec) continue;
        names.push_back(std::move(name));
    }
    // Directory order is unspecified, so sorting keeps the text the same from run to run for the
    // same skills.
    std::sort(names.begin(), names.end());
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

// The first folder from the project down to `dir` that is a link, if any.
std::optional<fs::path> linked_folder(const fs::path& project, const fs::path& dir) {
    fs::path walk = project;
    // The project folder itself is not tested, only what lies below it: for /p that is /p/.claude,
    // then /p/.claude/skills, then /p/.claude/skills/claw. A part that does not exist yet is not a
    // link, so the walk goes on past it.
    for (const auto& part : dir.lexically_relative(project)) {
        walk /= part;
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(walk, ec))) return walk;
    }
    return std::nullopt;
}

}  // namespace

std::string claw_skill_text(const std::string& skills) {
    return "---\n"
           "name: claw\n"
           "description: Launch any claw skill by name. Usage: /claw [skill-name] [args]\n"
           "---\n"
           "\n"
           "Available skills: " +
           skills +
           "\n"
           "\n"
           "Use the Skill tool to invoke \"$0\".\n"
           "\n"
           "If the user provided additional arguments beyond the command name, include them as context for the "
           "invoked skill.\n"
           "\n"
           "ARGUMENTS: $ARGUMENTS\n";
}

std::expected<void, ClawError> write_claw_skill_file(const fs::path& project) {
    fs::path skills_dir = project / ".claude" / "skills";
    fs::path dir = skills_dir / "claw";
    fs::path file = dir / "SKILL.md";
    std::string text = claw_skill_text(joined(project_skills(skills_dir)));
    auto dir_failure = [&dir](const std::string& reason) {
        return std::unexpected(ClawError{ClawError::Kind::skill_dir, dir.string() + ": " + reason});
    };

    // This has to come before create_directories, which would otherwise make missing folders
    // inside a link's target.
    if (auto link = linked_folder(project, dir)) return dir_failure(link->string() + " is a link");
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return dir_failure(ec.message());
    // A link created meanwhile is caught here; the rename below replaces a
    // link at the file's own name rather than writing through it.
    if (auto link = linked_folder(project, dir)) return dir_failure(link->string() + " is a link");
    platform::ReplaceFileOptions options;
    options.mode = 0644;
    if (auto written = platform::replace_file(file, text, options); !written)
        return std::unexpected(
            ClawError{ClawError::Kind::skill_write, file.string() + ": " + util::os_error_text(written.error().error)});
    return {};
}

}  // namespace kestrova::claws
