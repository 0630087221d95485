/*
 * Turns the output of a git log run in graph_format into commits. Each line is split at its NUL
 * bytes, and the last field, the decorations, is split again at commas and sorted into kinds by
 * parse_ref_decoration. Failed runs and short lines yield no commits rather than an error.
 */
#include "git/graph_commits.hpp"

#include <limits>

#include "git/text.hpp"

namespace kestrova::git {

namespace {

// Every piece between separators.
std::vector<std::string_view> split_all(std::string_view text, char separator) {
    return split_fields(text, separator, std::numeric_limits<std::size_t>::max());
}

std::vector<GraphRef> parse_refs(std::string_view field) {
    std::vector<GraphRef> refs;
    field = trim(field);
    if (field.empty()) return refs;
    // "HEAD -> main, tag: v1, origin/main" becomes main as head, v1 as tag and origin/main as
    // remote.
    for (auto piece : split_all(field, ','))
        if (auto ref = parse_ref_decoration(piece)) refs.push_back(std::move(*ref));
    return refs;
}

}  // namespace

std::optional<GraphRef> parse_ref_decoration(std::string_view piece) {
    piece = trim(piece);
    if (piece.empty()) return std::nullopt;
    if (piece == "HEAD") return GraphRef{"HEAD", "head"};
    constexpr std::string_view head_prefix = "HEAD -> ";
    constexpr std::string_view tag_prefix = "tag: ";
    if (piece.starts_with(head_prefix)) return GraphRef{std::string(trim(piece.substr(head_prefix.size()))), "head"};
    if (piece.starts_with(tag_prefix)) return GraphRef{std::string(trim(piece.substr(tag_prefix.size()))), "tag"};
    // Must come after the prefix tests, or a tag such as "tag: rel/1" would be taken for a remote.
    if (piece.find('/') != std::string_view::npos) return GraphRef{std::string(piece), "remote"};
    return GraphRef{std::string(piece), "local"};
}

std::vector<ParsedCommit> parse_graph_commits(std::string_view output) {
    std::vector<ParsedCommit> commits;
    if (trim(output).empty()) return commits;
    for (auto raw_line : split_lines(output)) {
        const auto line = trim(raw_line);
        if (line.empty()) continue;
        const auto pieces = split_all(line, '\0');
        // The fields are read by index up to pieces[7], so a shorter line has to be skipped first.
        if (pieces.size() < 8) continue;
        ParsedCommit commit;
        commit.hash = pieces[0];
        commit.short_hash = pieces[1];
        // A root commit has an empty field and keeps an empty parent list, which assign_lanes
        // takes as the end of a line.
        if (!pieces[2].empty())
            for (auto parent : split_all(pieces[2], ' ')) commit.parents.emplace_back(parent);
        commit.author = pieces[3];
        commit.email = pieces[4];
        commit.date = pieces[5];
        commit.subject = pieces[6];
        commit.refs = parse_refs(pieces[7]);
        commits.push_back(std::move(commit));
    }
    return commits;
}

std::vector<ParsedCommit> parse_graph_commits(const std::expected<std::string, GitError>& outcome) {
    if (!outcome) return {};
    // The explicit view selects the text overload; a plain std::string would convert to either
    // parameter type and make the call ambiguous.
    return parse_graph_commits(std::string_view(*outcome));
}

}  // namespace kestrova::git
