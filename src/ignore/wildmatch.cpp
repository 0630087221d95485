/*
 * Matches text against a glob with stars, '?', bracket classes and backslash escapes, and checks
 * that a glob's classes are closed. `dowild` walks pattern and text side by side and calls itself
 * for the places where a star may end, passing back an outcome that tells outer stars whether
 * trying further is of use. `match_class` serves both the matching and the check, so the two agree
 * on where a class ends. Positions are byte offsets: literals compare byte by byte, while '?',
 * classes and star steps take whole code points from the text.
 */
#include "ignore/wildmatch.hpp"

#include <unicode/uchar.h>

#include <cstdint>
#include <optional>

#include "util/utf8.hpp"

namespace kestrova::ignore {

namespace {

// The three outcomes let a failed inner match stop the outer loops early, which
// keeps the backtracking polynomial for patterns with many stars.
enum class Outcome { match, no_match, abort_all, abort_to_double_star };

struct Cursor {
    std::string_view s;
    std::size_t i = 0;
    bool at_end() const { return i >= s.size(); }
    char peek(std::size_t ahead = 0) const { return i + ahead < s.size() ? s[i + ahead] : '\0'; }
};

// One code point of UTF-8 text; an invalid byte counts as itself so that
// non-UTF-8 names still match byte by byte.
char32_t take_char(std::string_view s, std::size_t& i) {
    const auto c = utf8::decode(s, i);
    // Needs `i` below the size of `s`, as the byte is read without a check.
    if (!c.valid) return static_cast<unsigned char>(s[i++]);
    i += c.length;
    return c.code_point;
}

// Any other character stands for itself, which lets the star loop in `dowild` search for it
// directly.
bool is_glob_special(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

// Returns nullopt for an unknown name, which is not the same as false: the caller then reads the
// '[' as an ordinary member. ICU judges code points, so "alpha" holds for letters beyond ASCII
// too.
std::optional<bool> posix_class(std::string_view name, char32_t c) {
    auto u = static_cast<UChar32>(c);
    if (name == "alnum") return u_isalnum(u) != 0;
    if (name == "alpha") return u_isalpha(u) != 0;
    if (name == "blank") return u_isblank(u) != 0;
    if (name == "cntrl") return u_iscntrl(u) != 0;
    if (name == "digit") return u_isdigit(u) != 0;
    if (name == "graph") return u_isgraph(u) != 0;
    if (name == "lower") return u_islower(u) != 0;
    if (name == "print") return u_isprint(u) != 0;
    if (name == "punct") return u_ispunct(u) != 0;
    if (name == "space") return u_isspace(u) != 0;
    if (name == "upper") return u_isupper(u) != 0;
    if (name == "xdigit") return u_isxdigit(u) != 0;
    return std::nullopt;
}

// Matches the class that starts just after '[' at `p`; on success `p` is left
// on the closing ']'. Returns nullopt for a class without its ']'.
std::optional<bool> match_class(std::string_view pattern, std::size_t& p, char32_t t) {
    bool negated = false;
    if (p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^')) {
        negated = true;
        ++p;
    }
    // A hit does not end the loop: the class must be read up to its ']' so that `p` is right for
    // the caller.
    bool matched = false;
    // A ']' in first place is a member, not the end: "[]a]" holds ']' and 'a', and "[!]a]"
    // excludes both.
    bool first = true;
    char32_t previous = 0;
    bool has_previous = false;
    while (true) {
        if (p >= pattern.size()) return std::nullopt;
        char pc = pattern[p];
        if (pc == ']' && !first) break;
        first = false;
        if (pc == '\\') {
            ++p;
            if (p >= pattern.size()) return std::nullopt;
            char32_t literal = take_char(pattern, p);
            matched = matched || literal == t;
            previous = literal;
            has_previous = true;
            continue;
        }
        // A '-' forms a range only between two members. In "[a-]" it is literal, and in "[a-c-e]"
        // the second one is too, because the finished range cleared `has_previous`; that class
        // holds a to c, '-' and 'e'.
        if (pc == '-' && has_previous && p + 1 < pattern.size() && pattern[p + 1] != ']') {
            ++p;
            if (pattern[p] == '\\') {
                ++p;
                if (p >= pattern.size()) return std::nullopt;
            }
            char32_t high = take_char(pattern, p);
            // The low end was already tested as a member of its own, so a reversed range such as
            // "[z-a]" still matches 'z' and nothing else.
            matched = matched || (previous <= t && t <= high);
            has_previous = false;
            continue;
        }
        if (pc == '[' && p + 1 < pattern.size() && pattern[p + 1] == ':') {
            auto close = pattern.find(":]", p + 2);
            if (close != std::string_view::npos) {
                auto name = pattern.substr(p + 2, close - p - 2);
                if (auto in = posix_class(name, t)) {
                    matched = matched || *in;
                    p = close + 2;
                    has_previous = false;
                    continue;
                }
            }
        }
        char32_t literal = take_char(pattern, p);
        matched = matched || literal == t;
        previous = literal;
        has_previous = true;
    }
    return matched != negated;
}

Outcome dowild(std::string_view pattern, std::size_t p, std::string_view text, std::size_t t, bool pathname) {
    for (; p < pattern.size();) {
        char pc = pattern[p];
        // Only a star can match an empty rest, and the cases below rely on this check when they
        // read `text[t]`. The outcome is an abort because an outer star that takes more would
        // leave even less text.
        if (t >= text.size() && pc != '*') return Outcome::abort_all;
        switch (pc) {
        case '\\': {
            ++p;
            // Compares one byte; the remaining bytes of a longer escaped character go through the
            // default case.
            if (p >= pattern.size() || pattern[p] != text[t]) return Outcome::no_match;
            ++p;
            ++t;
            continue;
        }
        case '?': {
            if (pathname && text[t] == '/') return Outcome::no_match;
            take_char(text, t);
            ++p;
            continue;
        }
        case '[': {
            // Tested before the class is read, so that even a negated class such as "[!a]" cannot
            // take a '/' in pathname mode.
            if (pathname && text[t] == '/') return Outcome::no_match;
            std::size_t class_end = p + 1;
            char32_t c = take_char(text, t);
            auto in = match_class(pattern, class_end, c);
            if (!in) return Outcome::abort_all;
            if (!*in) return Outcome::no_match;
            p = class_end + 1;
            continue;
        }
        case '*': {
            bool match_slash = !pathname;
            std::size_t star_start = p;
            ++p;
            if (p < pattern.size() && pattern[p] == '*') {
                while (p < pattern.size() && pattern[p] == '*') ++p;
                bool after_slash = star_start == 0 || pattern[star_start - 1] == '/';
                bool before_slash = p >= pattern.size() || pattern[p] == '/' ||
                                    (pattern[p] == '\\' && p + 1 < pattern.size() && pattern[p + 1] == '/');
                if (after_slash && before_slash) {
                    // "a/**/b" also matches "a/b": try the slash as matching nothing.
                    if (p < pattern.size() && pattern[p] == '/' &&
                        dowild(pattern, p + 1, text, t, pathname) == Outcome::match) {
                        return Outcome::match;
                    }
                    match_slash = true;
                } else {
                    match_slash = !pathname;
                }
            }
            if (p >= pattern.size()) {
                if (!match_slash && text.find('/', t) != std::string_view::npos) return Outcome::no_match;
                return Outcome::match;
            }
            if (!match_slash && pattern[p] == '/') {
                auto slash = text.find('/', t);
                if (slash == std::string_view::npos) return Outcome::no_match;
                t = slash + 1;
                ++p;
                continue;
            }
            while (true) {
                if (t >= text.size()) break;
                if (!is_glob_special(pattern[p])) {
                    // Skip ahead to the next place the following literal can start.
                    char literal = pattern[p];
                    while (t < text.size() && (match_slash || text[t] != '/') && text[t] != literal) ++t;
                    // The literal does not occur within the star's reach, so no later start can
                    // succeed.
                    if (t >= text.size() || text[t] != literal) return Outcome::no_match;
                }
                Outcome inner = dowild(pattern, p, text, t, pathname);
                if (inner != Outcome::no_match) {
                    // Just a star that crosses '/' goes on after `abort_to_double_star`; a match
                    // or `abort_all` is final for both kinds.
                    if (!match_slash || inner != Outcome::abort_to_double_star) return inner;
                } else if (!match_slash && text[t] == '/') {
                    // A single star cannot take this '/'. Enclosing single stars give up as well,
                    // while an enclosing "**" may still move past it.
                    return Outcome::abort_to_double_star;
                }
                // Steps by a whole code point, so that the next trial does not start inside a
                // character, where '?' would take a stray byte.
                take_char(text, t);
            }
            return Outcome::abort_all;
        }
        default: {
            if (pc != text[t]) return Outcome::no_match;
            ++p;
            ++t;
            continue;
        }
        }
    }
    // Leftover text is a plain `no_match`, which lets an outer star take more and try again.
    return t >= text.size() ? Outcome::match : Outcome::no_match;
}

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text, bool pathname) {
    return dowild(pattern, 0, text, 0, pathname) == Outcome::match;
}

bool glob_is_well_formed(std::string_view pattern) {
    for (std::size_t p = 0; p < pattern.size();) {
        if (pattern[p] == '\\') {
            p += 2;
        } else if (pattern[p] == '[') {
            std::size_t end = p + 1;
            // The character passed in is a dummy: only nullopt, a class without its end, counts.
            // "[a" fails, while "\[a" passes because the escape is skipped above.
            if (!match_class(pattern, end, U'\0')) return false;
            p = end + 1;
        } else {
            ++p;
        }
    }
    return true;
}

}  // namespace kestrova::ignore
