/*
 * Lists, reads, writes and deletes skills: folders with a SKILL.md below .augment/skills or
 * .claude/skills, in the project or the home folder. collect_skills scans all four places and
 * keeps the first find of a slug, while the other operations work on one base and prefer .augment.
 * They resolve links and compare the result with the base before reading, writing or deleting.
 * They do not call is_valid_skill_name, so checking the name is up to the caller.
 */
#include "skills/skills.hpp"

#include <fcntl.h>

#include <algorithm>

#include "files/regular_file.hpp"
#include "files/resolve.hpp"
#include "frontmatter/frontmatter.hpp"
#include "platform/fd.hpp"
#include "record/engine.hpp"
#include "util/utf8.hpp"

namespace kestrova::skills {

namespace fs = std::filesystem;

namespace {

// The order is the precedence, in scans as in deletion. skill_file_path spells out the same order
// by hand and must be kept in step.
constexpr std::string_view skills_folders[] = {".augment", ".claude"};

// Null for an unknown source. The pointer leads into roots, so it is valid only as long as roots
// is.
const fs::path* base_of(std::string_view source, const SkillRoots& roots) {
    if (source == "workspace") return &roots.project;
    if (source == "user") return &roots.home;
    return nullptr;
}

fs::path skill_folder(const fs::path& base, std::string_view tool, std::string_view name) {
    return base / tool / "skills" / name;
}

// With an error_code, a failure such as a missing permission reads as false instead of throwing.
bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Whether `path`, with every link of its existing part resolved, leads out of
// the resolved `base`. A path that does not resolve leads nowhere: the file
// operation on it fails by itself.
bool resolves_outside(const fs::path& path, const fs::path& base) {
    std::error_code ec;
    auto real_base = fs::weakly_canonical(base, ec);
    if (ec) return false;
    auto real_path = fs::weakly_canonical(path, ec);
    return !ec && !files::is_within(real_path, real_base);
}

const SkillError traversal{400, "Path traversal detected"};

SkillInfo entry_of(std::string slug, const std::string& source, std::optional<settings::SkillFrontmatter> front) {
    // Without front matter the record is empty, and the skill is still listed, under its slug.
    auto fm = front.value_or(settings::SkillFrontmatter{});
    SkillInfo info;
    // Copies the slug when there is no name. This must come before the next line, which moves the
    // slug away.
    info.name = fm.name.empty() ? slug : std::move(fm.name);
    info.slug = std::move(slug);
    info.description = std::move(fm.description);
    info.source = source;
    info.license = std::move(fm.license);
    info.compatibility = std::move(fm.compatibility);
    info.metadata = std::move(fm.metadata);
    info.allowedTools = std::move(fm.allowedTools);
    return info;
}

}  // namespace

// The name becomes a single path component, so separators are refused. Two dots are refused
// anywhere in it: a.b passes, a..b does not.
bool is_valid_skill_name(std::string_view name) {
    return !name.empty() && name != "." && name.find_first_of("/\\:") == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
}

bool is_valid_source(std::string_view source) { return source == "workspace" || source == "user"; }

void scan_skill_dir(const fs::path& folder, const std::string& source,
                    std::unordered_map<std::string, SkillInfo>& found) {
    std::error_code ec;
    // A folder that is missing or cannot be opened sets ec and ends the scan without an exception;
    // what was found before stays.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, which the loop tests, so that one unreadable entry is skipped
        // without ending the scan.
        std::error_code type_ec;
        if (!it->is_directory(type_ec)) continue;  // links to folders count
        std::string slug = it->path().filename().string();
        if (!utf8::is_valid(slug) || found.contains(slug)) continue;
        fs::path file = it->path() / "SKILL.md";
        if (!is_file(file)) continue;
        auto text = frontmatter::read_text_file(file);
        if (!text) continue;
        found.emplace(slug, entry_of(slug, source, frontmatter::parse_skill_frontmatter(*text)));
    }
}

std::vector<SkillInfo> collect_skills(const SkillRoots& roots) {
    std::unordered_map<std::string, SkillInfo> found;
    // Scans the project's .augment and .claude, then the same two in the home folder, so a project
    // skill hides a home skill with the same slug.
    for (const auto& [base, source] : {std::pair{&roots.project, "workspace"}, std::pair{&roots.home, "user"}})
        for (auto tool : skills_folders) scan_skill_dir(*base / tool / "skills", source, found);
    std::vector<SkillInfo> list;
    list.reserve(found.size());
    for (auto& [slug, info] : found) list.push_back(std::move(info));
    // The hash map has no useful order. The sort goes by name, not slug, and compares bytes, so
    // Zeta comes before alpha.
    std::stable_sort(list.begin(), list.end(), [](const SkillInfo& a, const SkillInfo& b) { return a.name < b.name; });
    return list;
}

// Answers a path even when no such skill exists: without a file under .augment, the .claude path
// comes back unchecked. A new skill is therefore created under .claude, while one existing under
// .augment is written where it is.
std::optional<fs::path> skill_file_path(std::string_view name, std::string_view source, const SkillRoots& roots) {
    const fs::path* base = base_of(source, roots);
    if (!base) return std::nullopt;
    fs::path augment = skill_folder(*base, ".augment", name) / "SKILL.md";
    if (is_file(augment)) return augment;
    return skill_folder(*base, ".claude", name) / "SKILL.md";
}

std::expected<std::string, SkillError> read_skill_blocking(std::string_view name, std::string_view source,
                                                           const SkillRoots& roots) {
    auto path = skill_file_path(name, source, roots);
    if (!path) return std::unexpected(SkillError{400, "Invalid source"});
    if (!is_file(*path)) return std::unexpected(SkillError{404, "Skill not found"});
    if (resolves_outside(*path, *base_of(source, roots))) return std::unexpected(traversal);
    auto text = frontmatter::read_text_file(*path);
    if (!text) return std::unexpected(SkillError{400, "Failed to read skill file"});
    return std::move(*text);
}

std::expected<void, SkillError> write_skill_blocking(std::string_view name, std::string_view source,
                                                     const SkillRoots& roots, std::string_view content) {
    auto path = skill_file_path(name, source, roots);
    if (!path) return std::unexpected(SkillError{400, "Invalid source"});
    // base_of cannot give null here, because skill_file_path has already refused an unknown
    // source.
    const fs::path& base = *base_of(source, roots);
    // Checked before create_directories too, so that no folder is made outside the base through a
    // link.
    if (resolves_outside(*path, base)) return std::unexpected(traversal);
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) return std::unexpected(SkillError{400, "Failed to create skill directory"});
    // The folders now exist: a link among them must still not lead out.
    if (resolves_outside(*path, base)) return std::unexpected(traversal);
    // O_TRUNC drops the old content, so a shorter text leaves no tail of a longer one. The mode
    // matters only for a newly created file.
    auto fd = files::open_regular_file(*path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!fd || !platform::write_all(fd->get(), content))
        return std::unexpected(SkillError{400, "Failed to write skill file"});
    return {};
}

std::expected<void, SkillError> delete_skill_blocking(std::string_view name, std::string_view source,
                                                      const SkillRoots& roots) {
    // Any value but "workspace" selects the home folder; unlike reading and writing, this has no
    // "Invalid source" answer.
    const bool workspace = source == "workspace";
    std::error_code ec;
    fs::path base = fs::canonical(workspace ? roots.project : roots.home, ec);
    if (ec)
        return std::unexpected(
            SkillError{500, workspace ? "Failed to resolve project path" : "Failed to resolve home directory"});
    fs::path folder;
    // Looks for the folder, not for SKILL.md, so a skill without that file can be deleted too.
    // Only the first match is taken: a .claude folder of the same name stays when .augment has
    // one.
    for (auto tool : skills_folders) {
        if (is_folder(skill_folder(base, tool, name))) {
            folder = skill_folder(base, tool, name);
            break;
        }
    }
    if (folder.empty()) return std::unexpected(SkillError{404, "Skill not found"});
    // canonical follows links, so the check and the removal below both work on the real folder.
    // base was resolved in the same way, which makes the two comparable.
    fs::path real = fs::canonical(folder, ec);
    if (ec) return std::unexpected(SkillError{404, "Skill not found"});
    if (!files::is_within(real, base)) return std::unexpected(traversal);
    fs::remove_all(real, ec);
    if (ec) return std::unexpected(SkillError{500, "Failed to delete skill"});
    return {};
}

}  // namespace kestrova::skills

// Names the whole list type that collect_skills returns, not SkillInfo alone.
KESTROVA_RECORD_WRITER(std::vector<kestrova::skills::SkillInfo>)
