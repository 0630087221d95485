/*
 * Runs ECMAScript regular expressions over string views and hands the results back as plain
 * strings. Each public function gets its pattern from one cache in `compiled`, then matches
 * through raw pointers into the caller's text. The calls that return groups copy them out through
 * `groups_of`, so their results do not depend on the text living on. The cache is shared by all
 * threads and guarded by a mutex.
 */
#include "support/pattern.hpp"

#include <map>
#include <mutex>
#include <regex>
#include <utility>

namespace kestrova::test {
namespace {

// Tests check many texts against one pattern: each pattern is compiled once.
const std::regex& compiled(std::string_view pattern, LetterCase letter_case = LetterCase::counts) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, LetterCase>, std::regex, std::less<>> cache;
    // Held while a new pattern compiles too, so two threads asking for the same one compile it
    // once.
    std::lock_guard lock(mutex);
    auto key = std::pair(std::string(pattern), letter_case);
    auto found = cache.find(key);
    if (found != cache.end()) return found->second;
    auto flags = std::regex::ECMAScript;
    if (letter_case == LetterCase::ignored) flags |= std::regex::icase;
    // Map nodes do not move and nothing is erased, so the returned reference stays good after the
    // lock is released.
    return cache.emplace(std::move(key), std::regex(pattern.begin(), pattern.end(), flags)).first->second;
}

std::vector<std::string> groups_of(const std::cmatch& match) {
    std::vector<std::string> groups;
    groups.reserve(match.size());
    for (const auto& group : match) groups.push_back(group.str());
    return groups;
}

}  // namespace

bool matches(std::string_view text, std::string_view pattern) {
    return std::regex_match(text.data(), text.data() + text.size(), compiled(pattern));
}

std::optional<std::vector<std::string>> match_groups(std::string_view text, std::string_view pattern) {
    std::cmatch match;
    // The match holds pointers into `text`; `groups_of` turns them into strings before returning.
    if (!std::regex_match(text.data(), text.data() + text.size(), match, compiled(pattern))) return std::nullopt;
    return groups_of(match);
}

bool contains_match(std::string_view text, std::string_view pattern) {
    return std::regex_search(text.data(), text.data() + text.size(), compiled(pattern));
}

std::optional<std::vector<std::string>> search_groups(std::string_view text, std::string_view pattern,
                                                      LetterCase letter_case) {
    std::cmatch match;
    if (!std::regex_search(text.data(), text.data() + text.size(), match, compiled(pattern, letter_case)))
        return std::nullopt;
    return groups_of(match);
}

std::vector<std::vector<std::string>> all_matches(std::string_view text, std::string_view pattern) {
    const auto& regex = compiled(pattern);
    std::vector<std::vector<std::string>> found;
    // A default-constructed iterator marks the end, so a text without a match gives an empty list.
    for (std::cregex_iterator it(text.data(), text.data() + text.size(), regex), end; it != end; ++it)
        found.push_back(groups_of(*it));
    return found;
}

std::string replace_all(std::string_view text, std::string_view pattern, std::string_view replacement) {
    std::string out;
    std::regex_replace(std::back_inserter(out), text.data(), text.data() + text.size(), compiled(pattern),
                       std::string(replacement));
    return out;
}

}  // namespace kestrova::test
