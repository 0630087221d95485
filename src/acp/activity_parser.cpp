/*
 * Turns terminal output into activity records. Each piece given to feed is joined to what the
 * previous piece left unfinished, freed of escape sequences and appended to a bounded buffer, in
 * which read_pos_ marks how far lines have been taken. parse_line tries its line forms in a fixed
 * order, so moving a rule changes which one gets a line. emit drops a record equal to the last one
 * and calls the sink directly. Whether a prompt was seen and whether a response is open carry over
 * between lines, so pieces must arrive in output order.
 */
#include "acp/activity_parser.hpp"

#include <unicode/uchar.h>

#include <initializer_list>

#include "acp/ansi.hpp"
#include "acp/history_fill.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"

namespace kestrova::acp {

namespace {

// The code point at the start of `s` (not empty) and its length in bytes.
std::pair<char32_t, std::size_t> decode(std::string_view s) {
    const auto c = utf8::decode(s);
    return {c.code_point, c.length};
}

std::string_view trim(std::string_view s) { return text::trim_white_space(s); }

bool is_uppercase(char32_t c) {
    if (c >= 'A' && c <= 'Z') return true;
    return c >= 0x80 && u_isUUppercase(static_cast<UChar32>(c));
}

// The default branch also accepts white space, U+FFFD and the whole box drawing block from U+2500
// to U+257F.
bool is_decoration(char32_t c) {
    switch (c) {
    case 0x2500:
    case 0x2550:
    case 0x2501:
    case 0x2504:
    case 0x2508:
    case 0x254C:
    case 0x254D:
    case 0x2014:
    case 0x2013:
    case '-':
    case '_':
    case '~': return true;
    default: return text::is_white_space(c) || c == 0xFFFD || (c >= 0x2500 && c <= 0x257F);
    }
}

// The text after the first of `prefixes` that `t` begins with, trimmed; nullopt when none.
std::optional<std::string_view> rest_after(std::string_view t, std::initializer_list<std::string_view> prefixes) {
    // The first prefix in the list that fits wins, not the longest.
    for (auto p : prefixes)
        if (t.starts_with(p)) return trim(t.substr(p.size()));
    return std::nullopt;
}

constexpr std::string_view prompt_marks[] = {"\u203A", "\u25CA", ">"};

bool is_prompt_line(std::string_view t) {
    for (auto m : prompt_marks)
        if (t.starts_with(m)) return true;
    return false;
}

}  // namespace

std::string_view activity_kind_name(ActivityKind kind) {
    switch (kind) {
    case ActivityKind::read: return "read";
    case ActivityKind::edit: return "edit";
    case ActivityKind::run: return "run";
    case ActivityKind::think: return "think";
    case ActivityKind::response: return "response";
    case ActivityKind::tool_result: return "tool_result";
    }
    return "read";
}

void ActivityParser::feed(std::string_view text) {
    std::string joined = std::move(pending_);
    pending_.clear();
    joined.append(text);
    // An escape sequence cut off at the end of the piece waits for the next one.
    std::size_t window_start = joined.size() > max_pending ? joined.size() - max_pending : 0;
    // Walks back from the end over at most max_pending bytes, looking for an escape that is not
    // yet complete. With "ok", ESC, "[3" the last three bytes are held back, and a next piece
    // "1mred" completes them to a colour sequence. An escape further back than the window is no
    // longer held, so an endless sequence cannot stall the output.
    for (std::size_t i = joined.size(); i-- > window_start;) {
        if (joined[i] != '\x1b') continue;
        if (holds_complete_sequence(std::string_view(joined).substr(i))) continue;
        pending_ = joined.substr(i);
        joined.resize(i);
        break;
    }
    std::string stripped = strip_ansi(joined);
    if (stripped.empty()) return;
    buffer_ += stripped;
    // Keeps about the newest max_buffer bytes, cutting at a character start. read_pos_ moves by
    // the same amount: with 9000 bytes and a cut at 808, position 1000 becomes 192. It becomes 0
    // when the cut reaches past it.
    if (buffer_.size() > max_buffer) {
        const std::size_t cut = utf8::char_start_at_or_after(buffer_, buffer_.size() - max_buffer);
        buffer_.erase(0, cut);
        read_pos_ = read_pos_ > cut ? read_pos_ - cut : 0;
    }
    auto last_nl = buffer_.rfind('\n');
    // No newline beyond read_pos_ means that only part of a line is waiting; it stays in the
    // buffer for a later call.
    if (last_nl == std::string::npos || last_nl < read_pos_) return;
    // A copy, so the line views below do not depend on buffer_ while the sink runs.
    std::string complete = buffer_.substr(read_pos_, last_nl + 1 - read_pos_);
    read_pos_ = last_nl + 1;
    std::string_view rest(complete);
    while (!rest.empty()) {
        // Always found, because `complete` ends with a newline; nl + 1 below therefore cannot wrap
        // around.
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        parse_line(line);
        rest.remove_prefix(nl + 1);
    }
}

// Forgetting the last record lets the same activity be reported again after a prompt. prompt_seen_
// stays set.
void ActivityParser::reset() {
    last_.reset();
    in_response_ = false;
}

void ActivityParser::parse_line(std::string_view line) {
    std::string_view t = trim(line);
    if (t.empty()) return;
    // The first prompt line only opens the gate: it returns here and yields no record itself, even
    // if it has the form that R1 reports.
    if (!prompt_seen_) {
        if (is_prompt_line(t)) prompt_seen_ = true;
        return;
    }
    if (is_prompt_line(t)) {  // R1
        if (auto r = rest_after(t, {"\u25CA"}))
            if (auto done = rest_after(*r, {"\u2705"}); done && !done->empty())
                emit(ActivityKind::run, std::string(*done));
        reset();
        return;
    }
    if (t == "~") {  // R2
        reset();
        return;
    }
    // Any result line closes an open response. Text that looks like JSON, and results that are
    // neither completed nor errors, give no record.
    if (auto r = rest_after(t, {"\u23BF"})) {  // R3
        in_response_ = false;
        if (r->empty() || r->front() == '{' || r->front() == '[') return;
        if (r->starts_with("Completed ") || *r == "Command completed")
            emit(ActivityKind::tool_result, std::string(*r), "completed");
        else if (r->starts_with("Error in ") || r->starts_with("Error:"))
            emit(ActivityKind::tool_result, std::string(*r), "error");
        return;
    }
    // Returns false when nothing follows the prefix, leaving in_response_ as it was so that the
    // later rules still get the line.
    auto simple = [&](std::initializer_list<std::string_view> prefixes, ActivityKind kind) {
        auto r = rest_after(t, prefixes);
        if (!r || r->empty()) return false;
        in_response_ = false;
        emit(kind, std::string(*r));
        return true;
    };
    if (simple({"~ "}, ActivityKind::think)) return;              // R4
    if (auto r = rest_after(t, {"\u25CF "}); r && !r->empty()) {  // R5
        // "Name - detail" counts as a run if the name is one word or begins with an uppercase
        // letter. "Fetch - page" and "Run tests - ok" are runs, while "it works - mostly" opens a
        // response. The empty check comes first because decode needs at least one byte.
        auto dash = r->find(" - ");
        if (dash != std::string_view::npos) {
            std::string_view name = r->substr(0, dash);
            std::string_view after = trim(r->substr(dash + 3));
            if (!name.empty() && (name.find(' ') == std::string_view::npos || is_uppercase(decode(name).first))) {
                in_response_ = false;
                emit(ActivityKind::run, std::string(name) + " - " + std::string(after));
                return;
            }
        }
        in_response_ = true;
        emit(ActivityKind::response, std::string(*r));
        return;
    }
    if (simple({"Read ", "\u23FA Read ", "Reading "}, ActivityKind::read)) return;  // R6
    if (simple({"Edit ", "Write ", "\u23FA Edit ", "\u23FA Write ", "Editing ", "Writing "}, ActivityKind::edit))
        return;                                                        // R7
    if (simple({"$ "}, ActivityKind::run)) return;                     // R8
    // "Bash(" and ")" take 6 characters, so an empty "Bash()" falls through. For "Bash(ls -l)", 11
    // long, the 5 characters from position 5 give "ls -l".
    if (t.starts_with("Bash(") && t.ends_with(")") && t.size() > 6) {  // R9
        in_response_ = false;
        emit(ActivityKind::run, std::string(t.substr(5, t.size() - 6)));
        return;
    }
    if (simple({"\u23FA Bash "}, ActivityKind::run)) return;             // R10
    if (auto [cp, n] = decode(t); cp >= 0x2800 && cp <= 0x28FF) return;  // R11 spinner
    // The opening word alone is not enough: "Connecting the pipes" can still be part of a
    // response.
    if ((t.starts_with("Sending request") || t.starts_with("Generating") || t.starts_with("Connecting")) &&
        (t.find("...") != std::string_view::npos || t.find("esc to interrupt") != std::string_view::npos))
        return;  // R12 status line
    // One other character is enough to keep the line: "-----" is dropped, "- item" is not.
    bool decoration = true;
    for (std::string_view s = t; !s.empty();) {
        auto [cp, n] = decode(s);
        if (!is_decoration(cp)) {
            decoration = false;
            break;
        }
        s.remove_prefix(n);
    }
    if (decoration) return;  // R13
    // Further lines of an open response, each a record of its own. A run of three spaces rules a
    // line out, as do the two endings.
    if (in_response_ && !t.ends_with("(user)") && !t.ends_with("(system)") && t.find("   ") == std::string_view::npos)
        emit(ActivityKind::response, std::string(t));  // R14
}

void ActivityParser::emit(ActivityKind kind, std::string detail, std::optional<std::string> status) {
    // Status is not compared, and only the directly preceding record counts: A, A, B, A reaches
    // the sink as A, B, A.
    if (last_ && last_->first == kind && last_->second == detail) return;
    last_ = std::make_pair(kind, detail);
    sink_(TerminalActivity{std::move(detail), std::move(status), now_millis(), kind});
}

}  // namespace kestrova::acp
