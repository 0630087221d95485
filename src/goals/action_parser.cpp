/*
 * Finds the judge's verdict in a free-form reply. parse_action searches a lower-cased copy for the
 * tags and the attribute but cuts the body from the original text, which works because lowering
 * ASCII letters keeps every byte at its offset. A candidate that fails a check is passed over and
 * the search goes on behind it.
 */
#include "goals/action_parser.hpp"

namespace kestrova::goals {

namespace {

// Vertical tab is not white space here.
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::size_t skip_space(std::string_view text, std::size_t i) {
    while (i < text.size() && ascii_space(text[i])) ++i;
    return i;
}

// The value of the first `type` attribute that starts the text or follows white space.
std::optional<std::string_view> type_value(std::string_view attrs) {
    for (std::size_t from = 0;;) {
        const std::size_t at = attrs.find("type", from);
        if (at == std::string_view::npos) return std::nullopt;
        // Moving on before the checks lets each `continue` make progress. In ` subtype="x"
        // type="complete"` the first hit follows a `b`, so the next search starts at `="x"` and
        // finds the real attribute.
        from = at + 4;
        if (at > 0 && !ascii_space(attrs[at - 1])) continue;
        std::size_t i = skip_space(attrs, at + 4);
        if (i >= attrs.size() || attrs[i] != '=') continue;
        i = skip_space(attrs, i + 1);
        if (i >= attrs.size()) return std::nullopt;
        if (attrs[i] == '"' || attrs[i] == '\'') {
            const std::size_t close = attrs.find(attrs[i], i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            return attrs.substr(i + 1, close - i - 1);
        }
        std::size_t end = i;
        while (end < attrs.size() && !ascii_space(attrs[end])) ++end;
        return attrs.substr(i, end - i);
    }
}

}  // namespace

std::optional<GoalAction> parse_action(std::string_view reply) {
    const std::string lower = ascii_lower(reply);
    const std::string_view l = lower;
    constexpr std::string_view open = "<action";
    constexpr std::string_view close = "</action>";
    std::size_t p = 0;
    while (l.size() >= p + open.size()) {
        const std::size_t found = l.find(open, p);
        if (found == std::string_view::npos) return std::nullopt;
        const std::size_t a = found + open.size();
        const std::size_t g = reply.find_first_of("<>", a);
        // A `<` before the tag's `>` means the tag was never closed. Searching again right behind
        // `<action` lets that `<` open the next candidate, so `<action <action
        // type="continue">go</action>` still yields `go`.
        if (g == std::string_view::npos || reply[g] == '<') {
            p = a;
            continue;
        }
        p = g + 1;
        if (reply[g - 1] == '/') continue;
        auto type = type_value(l.substr(a, g - a));
        if (!type) continue;
        const std::size_t end = l.find(close, g + 1);
        if (end == std::string_view::npos) continue;
        std::string body(reply.substr(g + 1, end - g - 1));
        if (*type == "continue") return GoalAction{settings::GoalActionType::continue_, std::move(body)};
        if (*type == "complete") return GoalAction{settings::GoalActionType::complete, std::move(body)};
        // An element of another type is skipped with its body, so an action nested inside it is
        // not found.
        p = end + close.size();
    }
    return std::nullopt;
}

}  // namespace kestrova::goals
