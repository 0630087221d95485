/*
 * Cuts the leading "---" block out of Markdown text, has the settings readers turn it into
 * records, and gathers the descriptions of a folder's Markdown files into a map. The gathering
 * walks the folder and one level below it, and passes each accepted file to a helper that reads
 * it, checks its encoding and keeps only its description. Failures along the way become empty
 * values or skipped entries. The map may already hold entries from earlier calls, so the order in
 * which folders are collected decides which one wins a name.
 */
#include "frontmatter/frontmatter.hpp"

#include <cstdlib>
#include <optional>

#include "files/regular_file.hpp"
#include "settings/frontmatter.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"
#include "yaml/yaml.hpp"

namespace kestrova::frontmatter {

namespace fs = std::filesystem;

namespace {

// The suffix must be exactly "md" in lower case, and a name whose only dot comes first, such as
// ".md", counts as having no extension.
bool has_md_extension(const std::string& name) {
    auto dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "md";
}

// Only the last dot cuts, so "a.b.md" gives "a.b".
std::string stem_of(const std::string& name) {
    auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

void add_entry(MdEntryMap& entries, std::string name, const fs::path& file, const std::string& source) {
    // Tested before the file is opened, so a name already taken costs no read.
    if (entries.contains(name)) return;
    std::string description;
    if (auto text = read_text_file(file)) description = parse_frontmatter(*text).description;
    entries.emplace(std::move(name), std::make_pair(std::move(description), source));
}

// The YAML between the opening "---" (after leading white space; a byte-order
// mark is not white space) and the next "---", wherever it stands.
std::optional<std::string_view> frontmatter_block(std::string_view text) {
    while (std::size_t len = text::white_space_length(text)) text.remove_prefix(len);
    if (!text.starts_with("---")) return std::nullopt;
    text.remove_prefix(3);
    // The search starts after the opening mark, so the text "---a: 1---" yields "a: 1". The result
    // is a view into the caller's text and is valid only as long as that is.
    auto close = text.find("---");
    if (close == std::string_view::npos) return std::nullopt;
    return text.substr(0, close);
}

}  // namespace

Frontmatter parse_frontmatter(std::string_view text) {
    auto block = frontmatter_block(text);
    if (!block) return {};
    auto record = settings::read_frontmatter(*block);
    return Frontmatter{record ? record->description : std::string()};
}

std::optional<settings::SkillFrontmatter> parse_skill_frontmatter(std::string_view text) {
    auto block = frontmatter_block(text);
    if (!block) return std::nullopt;
    auto record = settings::read_skill_frontmatter(*block);
    if (record) return std::move(*record);
    // A block of only blanks and comments is the empty mapping.
    if (auto doc = yaml::parse_document(*block); !doc && doc.error().no_document) return settings::SkillFrontmatter{};
    return std::nullopt;
}

std::optional<std::string> read_text_file(const fs::path& path) {
    // A FIFO or device in the place of a file must not hold the reader up.
    auto text = files::read_regular_file(path);
    // Text that is not valid UTF-8 is treated like a file that could not be read, so the parsers
    // behind this call get only valid UTF-8.
    if (!text || !utf8::is_valid(*text)) return std::nullopt;
    return std::move(*text);
}

void collect_md_entries(const fs::path& folder, const std::string& source, MdEntryMap& entries,
                        const std::function<bool(const fs::path&)>& may_read) {
    auto readable = [&](const fs::path& p) { return !may_read || may_read(p); };
    if (!readable(folder)) return;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    // A failing step sets `ec` and ends the walk without an exception; what was added before it
    // stays in the map.
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::string name = p.filename().string();
        if (!utf8::is_valid(name) || !readable(p)) continue;
        std::error_code type_ec;
        // When the type cannot be told this is false, and the entry is then judged by its
        // extension alone. A folder called "x.md" is walked as a folder.
        if (it->is_directory(type_ec)) {  // links to folders count
            std::error_code sub_ec;
            fs::directory_iterator sub(p, sub_ec);
            for (; !sub_ec && sub != end; sub.increment(sub_ec)) {
                std::string file = sub->path().filename().string();
                if (!utf8::is_valid(file) || !has_md_extension(file) || !readable(sub->path())) continue;
                // A file "commit.md" in the subfolder "git" is entered as "git:commit".
                add_entry(entries, name + ":" + stem_of(file), sub->path(), source);
            }
        } else if (has_md_extension(name)) {
            add_entry(entries, stem_of(name), p, source);
        }
    }
}

}  // namespace kestrova::frontmatter
