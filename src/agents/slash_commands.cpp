#include "agents/slash_commands.hpp"

#include <algorithm>
#include <functional>
#include <map>

#include "files/resolve.hpp"
#include "frontmatter/frontmatter.hpp"
#include "record/engine.hpp"
#include "util/utf8.hpp"

KESTROVA_RECORD_WRITER(std::vector<kestrova::agents::SlashCommand>)

namespace kestrova::agents {

namespace fs = std::filesystem;

namespace {

using Found = std::map<std::string, SlashCommand>;
// Whether a folder or file may be read; below the project only what stays inside it.
using MayRead = std::function<bool(const fs::path&)>;

std::string command_description(const fs::path& file) {
    auto text = frontmatter::read_text_file(file);
    return text ? frontmatter::parse_frontmatter(*text).description : std::string();
}

// A skill file's front matter follows the skill record's rules: one refused
// value leaves the skill without a description.
std::string skill_description(const fs::path& file) {
    auto text = frontmatter::read_text_file(file);
    if (!text) return {};
    auto record = frontmatter::parse_skill_frontmatter(*text);
    return record ? std::move(record->description) : std::string();
}

void add(Found& found, std::string name, const fs::path& file, const std::string& source, const char* kind) {
    if (found.contains(name)) return;
    bool skill = std::string_view(kind) == "skill";
    found.emplace(name, SlashCommand{name, skill ? skill_description(file) : command_description(file), source, kind});
}

bool is_md(const fs::path& p) {
    std::string name = p.filename().string();
    auto dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "md";
}

// Command files: *.md in the folder, and "sub:stem" for those in its subfolders.
void command_files(const fs::path& folder, const std::string& source, Found& found, const MayRead& may_read) {
    if (!may_read(folder)) return;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!utf8::is_valid(name) || !may_read(it->path())) continue;
        std::error_code type_ec;
        if (it->is_directory(type_ec)) {
            std::error_code sub_ec;
            for (fs::directory_iterator sub(it->path(), sub_ec); !sub_ec && sub != end; sub.increment(sub_ec)) {
                std::error_code file_ec;
                if (!sub->is_regular_file(file_ec) || !is_md(sub->path()) || !may_read(sub->path())) continue;
                std::string stem = sub->path().stem().string();
                if (utf8::is_valid(stem)) add(found, name + ":" + stem, sub->path(), source, "command");
            }
        } else if (it->is_regular_file(type_ec) && is_md(it->path())) {
            add(found, it->path().stem().string(), it->path(), source, "command");
        }
    }
}

// Skills: subfolders that hold a SKILL.md.
void skills(const fs::path& folder, const std::string& source, Found& found, const MayRead& may_read) {
    if (!may_read(folder)) return;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::error_code type_ec;
        if (!utf8::is_valid(name) || !it->is_directory(type_ec)) continue;
        fs::path skill = it->path() / "SKILL.md";
        if (fs::is_regular_file(skill, type_ec) && may_read(skill)) add(found, name, skill, source, "skill");
    }
}

void scope(const fs::path& base, const std::string& source, Found& found, const MayRead& may_read) {
    command_files(base / ".augment" / "commands", source, found, may_read);
    skills(base / ".augment" / "skills", source, found, may_read);
    command_files(base / ".claude" / "commands", source, found, may_read);
    skills(base / ".claude" / "skills", source, found, may_read);
}

void opencode(const fs::path& base, Found& found, const MayRead& may_read) {
    command_files(base / "command", "opencode", found, may_read);
    command_files(base / "commands", "opencode", found, may_read);
    skills(base / "skill", "opencode", found, may_read);
    skills(base / "skills", "opencode", found, may_read);
}

bool anything(const fs::path&) { return true; }

// Each plugin folder two levels below the cache: its first subfolder (a version) holds the plugin.
void plugins(const fs::path& cache, Found& found) {
    std::error_code ec;
    for (fs::directory_iterator market(cache, ec), end; !ec && market != end; market.increment(ec)) {
        std::error_code plugin_ec;
        for (fs::directory_iterator plugin(market->path(), plugin_ec); !plugin_ec && plugin != end;
             plugin.increment(plugin_ec)) {
            std::error_code type_ec;
            if (!plugin->is_directory(type_ec)) continue;
            std::string name = plugin->path().filename().string();
            if (!utf8::is_valid(name)) continue;
            std::error_code version_ec;
            fs::directory_iterator version(plugin->path(), version_ec);
            for (; !version_ec && version != end; version.increment(version_ec))
                if (version->is_directory(type_ec)) break;
            if (version_ec || version == end) continue;
            command_files(version->path() / "commands", "plugin:" + name, found, anything);
            skills(version->path() / "skills", "plugin:" + name, found, anything);
        }
    }
}

}  // namespace

std::vector<SlashCommand> discover_slash_commands(const fs::path& project, const fs::path& home) {
    Found found;
    auto root = files::canonical_root(project.native());
    MayRead inside_project = [&](const fs::path& p) { return root && files::resolves_within(p, *root); };
    scope(project, "workspace", found, inside_project);
    opencode(project / ".opencode", found, inside_project);
    scope(home, "user", found, anything);
    opencode(home / ".config" / "opencode", found, anything);
    plugins(home / ".claude" / "plugins" / "cache", found);
    const SlashCommand builtins[] = {
        {"new", "Start a new conversation", "builtin", "command"},
        {"clear", "Clear conversation history", "builtin", "command"},
        {"compact", "Summarize conversation to reduce context", "builtin", "command"},
        {"goal", "Set a goal \u2014 keep working until the condition is met", "builtin", "command"},
    };
    for (const auto& b : builtins) found.emplace(b.name, b);
    std::vector<SlashCommand> out;
    out.reserve(found.size());
    for (auto& [name, command] : found) out.push_back(std::move(command));
    return out;  // std::map keeps byte order
}

std::string slash_commands_json(const std::vector<SlashCommand>& commands) { return record::to_json_text(commands); }

}  // namespace kestrova::agents
