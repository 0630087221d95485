/*
 * Turns the text of git's porcelain v2 status into lists a caller can show, in two passes. The
 * first splits the text into lines, lets the header reader try each one and hands the rest to the
 * entry reader, which gives one variant per changed path. The second pass sorts those variants
 * into staged, unstaged, untracked, ignored and conflicting changes. Nothing here runs git or
 * touches the disk, and a line that does not fit is dropped without ending the parse.
 */
#include "git/porcelain.hpp"

#include "git/text.hpp"

namespace kestrova::git::status {

namespace {

FileStatus file_status(char c) {
    switch (c) {
    case 'M': return FileStatus::modified;
    case 'T': return FileStatus::type_changed;
    case 'A': return FileStatus::added;
    case 'D': return FileStatus::deleted;
    case 'R': return FileStatus::renamed;
    case 'C': return FileStatus::copied;
    default: return FileStatus::unchanged;  // also "U" and "?"
    }
}

// Git prints "N..." for an ordinary file and "S..." for a submodule.
bool is_submodule_field(std::string_view field) { return !field.starts_with('N'); }

// `fields` are those of a "1" or a "2" line: XY, the submodule field, the
// modes of HEAD, index and work tree, then the objects of HEAD and index.
OrdinaryEntry ordinary(const std::vector<std::string_view>& fields, std::string path,
                       std::optional<std::string> orig_path) {
    // For "1 M. N... 100644 100644 100644 <head> <index> a.txt", field 1 is "M.", field 4 the
    // index mode and field 7 the index object. Both line kinds agree up to field 7, so one reader
    // serves them.
    const std::string_view xy = fields[1];
    OrdinaryEntry entry{std::move(path), std::move(orig_path)};
    entry.index_mode = std::string(fields[4]);
    entry.index_object = std::string(fields[7]);
    if (!xy.empty()) entry.x = file_status(xy[0]);
    if (xy.size() > 1) entry.y = file_status(xy[1]);
    entry.is_submodule = is_submodule_field(fields[2]);
    return entry;
}

// The signs tell the two counts apart, whatever their order: "+2 -1" gives ahead 2 and behind 1. A
// token without a sign changes nothing.
void read_branch_counts(std::string_view rest, PorcelainStatus& out) {
    for (std::string_view token : split_whitespace(rest)) {
        if (token.starts_with('+'))
            out.ahead = parse_u32(token.substr(1));
        else if (token.starts_with('-'))
            out.behind = parse_u32(token.substr(1));
    }
}

// Header lines; answers whether the line was one.
bool read_header(std::string_view line, PorcelainStatus& out) {
    // Each prefix ends in a space, so the rest of the line is the bare value. Other "# " headers
    // answer false here, and read_entry then drops them as an unknown kind.
    constexpr std::string_view head = "# branch.head ", upstream = "# branch.upstream ", ab = "# branch.ab ";
    if (line.starts_with(head))
        out.head = std::string(line.substr(head.size()));
    else if (line.starts_with(upstream))
        out.upstream = std::string(line.substr(upstream.size()));
    else if (line.starts_with(ab))
        read_branch_counts(line.substr(ab.size()), out);
    else
        return false;
    return true;
}

// Needs a line of at least two characters, since substr(2) throws on a shorter one;
// parse_porcelain_v2 filters those out first.
std::optional<PorcelainEntry> read_entry(std::string_view line) {
    const std::string_view kind = line.substr(0, 2);
    const std::string_view rest = line.substr(2);
    if (kind == "? ") return UntrackedEntry{unquote_path(rest)};
    if (kind == "! ") return IgnoredEntry{unquote_path(rest)};
    if (kind == "u ") {
        // The path is the eleventh and last field and may hold spaces, so the split is bounded at
        // the field count. The other two kinds do the same with their own counts.
        auto fields = split_fields(line, ' ', 11);
        if (fields.size() < 11) return std::nullopt;
        return UnmergedEntry{unquote_path(fields[10]), is_submodule_field(fields[2])};
    }
    if (kind == "1 ") {
        auto fields = split_fields(line, ' ', 9);
        if (fields.size() < 9) return std::nullopt;
        return ordinary(fields, unquote_path(fields[8]), std::nullopt);
    }
    if (kind == "2 ") {
        // A "2" line has a similarity score in field 8, which moves the paths to field 9: the new
        // path, a tab, then the old one.
        auto fields = split_fields(line, ' ', 10);
        if (fields.size() < 10) return std::nullopt;
        // A quoted path never holds a raw tab, so the first tab separates the two.
        auto paths = split_fields(fields[9], '\t', 2);
        std::optional<std::string> orig_path;
        if (paths.size() == 2) orig_path = unquote_path(paths[1]);
        return ordinary(fields, unquote_path(paths[0]), std::move(orig_path));
    }
    return std::nullopt;
}

// The old path starts out empty; add_ordinary fills it in for renames and copies.
GitFileChange change(std::string path, std::string_view status, bool is_submodule = false) {
    return GitFileChange{std::move(path), std::string(status), std::nullopt, is_submodule};
}

// One entry can land in both lists: "MM" gives a staged and an unstaged "M". "RM" gives a staged
// "R" and an unstaged "M", both with the old path.
void add_ordinary(const OrdinaryEntry& entry, GitStatus& out) {
    if (entry.x != FileStatus::unchanged) {
        // Git reports copies like renames here; the index side shows "R" for both.
        auto staged = change(entry.path, entry.orig_path ? "R" : letter(entry.x), entry.is_submodule);
        staged.old_path = entry.orig_path;
        out.staged.push_back(std::move(staged));
    }
    if (entry.y != FileStatus::unchanged) {
        auto unstaged = change(entry.path, letter(entry.y), entry.is_submodule);
        unstaged.old_path = entry.orig_path;
        out.unstaged.push_back(std::move(unstaged));
    }
}

}  // namespace

std::string_view letter(FileStatus status) {
    switch (status) {
    case FileStatus::unchanged: return ".";
    case FileStatus::modified: return "M";
    case FileStatus::type_changed: return "T";
    case FileStatus::added: return "A";
    case FileStatus::deleted: return "D";
    case FileStatus::renamed: return "R";
    case FileStatus::copied: return "C";
    }
    // Reached only by a value outside the enumerators, as every named one returns above.
    return ".";
}

PorcelainStatus parse_porcelain_v2(std::string_view text) {
    PorcelainStatus out;
    for (std::string_view line : split_lines(text)) {
        // The length test must come first, because read_entry relies on it. Headers are consumed
        // here and never become entries.
        if (line.size() < 2 || read_header(line, out)) continue;
        if (auto entry = read_entry(line)) out.entries.push_back(std::move(*entry));
    }
    return out;
}

// Conflicts get a plain "U", since the parser keeps no XY letters for unmerged entries. Members
// not assigned here keep their defaults for the caller to fill.
GitStatus status_from_porcelain(const PorcelainStatus& porcelain, bool merging) {
    GitStatus out;
    out.is_repo = true;
    out.branch = porcelain.head;
    out.upstream = porcelain.upstream;
    out.ahead = porcelain.ahead;
    out.behind = porcelain.behind;
    out.merging = merging;
    for (const auto& entry : porcelain.entries) {
        if (auto* e = std::get_if<OrdinaryEntry>(&entry))
            add_ordinary(*e, out);
        else if (auto* e = std::get_if<UntrackedEntry>(&entry))
            out.untracked.push_back(change(e->path, "?"));
        else if (auto* e = std::get_if<IgnoredEntry>(&entry))
            out.ignored.push_back(change(e->path, "!"));
        else if (auto* e = std::get_if<UnmergedEntry>(&entry))
            out.conflicts.push_back(change(e->path, "U", e->is_submodule));
    }
    return out;
}

}  // namespace kestrova::git::status
