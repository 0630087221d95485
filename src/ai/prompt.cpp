/*
 * Builds the commit-message prompt from a template, project rules, a typed subject line and a
 * diff. build_prompt turns the rules and the subject into labelled blocks and passes each through
 * fill_placeholder, where an empty block takes its template line away instead of leaving a gap.
 * The diff goes in last. No state is kept between calls, and only load_project_rules reads from
 * disk.
 */
#include "ai/prompt.hpp"

#include <fstream>
#include <sstream>

#include "util/replace_all.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"

namespace kestrova::ai::prompt {

namespace {

bool is_blank(std::string_view text) { return text::trim_white_space(text).empty(); }

// An empty file gives an empty string rather than nullopt; load_project_rules then passes over it
// as blank.
std::optional<std::string> read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return std::nullopt;
    std::string text = std::move(content).str();
    if (!utf8::is_valid(text)) return std::nullopt;
    return text;
}

// Drops the last line of `out` when it is blank.
void drop_trailing_blank_line(std::string& out) {
    const auto last = out.rfind('\n');
    if (last == std::string::npos) return;
    // When `out` starts with its only line feed, last - 1 would wrap round to npos and find that
    // same line feed again, so the blank line would stay.
    const auto previous = last == 0 ? std::string::npos : out.rfind('\n', last - 1);
    const std::size_t start = previous == std::string::npos ? 0 : previous + 1;
    if (is_blank(std::string_view(out).substr(start, last - start))) out.resize(start);
}

// Copies line by line, with one flag for each neighbour of a placeholder line.
// "A\n\n{{rules}}\n\nB\n" becomes "A\nB\n": the first blank line is already in `out` and is cut
// off again, the second is skipped when it comes up.
std::string remove_placeholder_lines(std::string_view text, std::string_view placeholder) {
    std::string out;
    out.reserve(text.size());
    bool last_blank = false;
    bool skip_next_blank = false;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::size_t length = nl == std::string_view::npos ? text.size() : nl + 1;
        const std::string_view line = text.substr(0, length);
        const std::string_view content = line.ends_with('\n') ? line.substr(0, line.size() - 1) : line;
        text.remove_prefix(length);
        if (skip_next_blank) {
            skip_next_blank = false;
            if (is_blank(content)) continue;
        }
        if (text::trim_white_space(content) == placeholder) {
            if (last_blank) drop_trailing_blank_line(out);
            skip_next_blank = true;
            last_blank = false;
            continue;
        }
        out.append(line);
        last_blank = is_blank(content);
    }
    return out;
}

}  // namespace

std::optional<std::string> load_project_rules(const std::filesystem::path& dir) {
    for (const char* name : {"CLAUDE.md", "AGENTS.md", ".rules"}) {
        auto text = read_text(dir / name);
        if (text && !is_blank(*text)) return text;
    }
    return std::nullopt;
}

std::string fill_placeholder(std::string_view template_text, std::string_view placeholder, std::string_view value) {
    if (value.empty()) return remove_placeholder_lines(template_text, placeholder);
    while (value.ends_with('\n')) value.remove_suffix(1);
    // The template's own line end follows the placeholder, so line feeds left on the value would
    // show as extra blank lines.
    return util::replace_all(template_text, placeholder, value);
}

std::string build_prompt(std::string_view template_text, const std::optional<std::string>& rules,
                         const std::optional<std::string>& subject, std::string_view diff) {
    std::string rules_block;
    if (rules) rules_block = "Project rules:\n" + *rules + "\n";
    std::string hint;
    if (subject) {
        // A subject of white space only leaves the hint empty, so its line vanishes from the
        // prompt.
        const std::string_view trimmed = text::trim_white_space(*subject);
        if (!trimmed.empty())
            hint =
                "The user has typed this subject line; use it verbatim as the first line and write the body "
                "below it:\n" +
                std::string(trimmed) + "\n";
    }
    std::string filled = fill_placeholder(template_text, "{{rules}}", rules_block);
    filled = fill_placeholder(filled, "{{subject_hint}}", hint);
    // Filled last, so that text such as "{{rules}}" inside the diff stays as it is.
    return util::replace_all(filled, "{{diff}}", diff);
}

}  // namespace kestrova::ai::prompt
