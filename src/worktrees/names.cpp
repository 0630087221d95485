/*
 * Checks, derives and generates names for worktrees. A requested name is judged by
 * name_rule_violation, while a name derived from a branch goes through name_from_branch and then
 * the narrower usable_derived_name. Generated names pair a random adjective with a random noun.
 * Nothing is reserved here: the caller supplies the names in use and has to guard against a name
 * being taken afterwards.
 */
#include "worktrees/names.hpp"

#include <algorithm>
#include <array>
#include <random>

#include "util/utf8.hpp"

namespace kestrova::worktrees {

namespace {

constexpr std::array<std::string_view, 30> adjectives = {
    "brave",  "calm",   "cosmic", "daring", "eager",  "fierce", "gentle", "happy", "iron",   "jolly",
    "keen",   "lively", "mighty", "noble",  "orange", "proud",  "quick",  "rapid", "silent", "swift",
    "tender", "ultra",  "vivid",  "warm",   "xenial", "young",  "zesty",  "amber", "bold",   "crisp"};
constexpr std::array<std::string_view, 30> nouns = {
    "falcon", "river",  "storm",  "tiger",  "eagle",  "flame",  "grove",  "harbor", "island", "jade",
    "knight", "lotus",  "maple",  "nebula", "orbit",  "panda",  "quartz", "raven",  "summit", "torch",
    "unity",  "valley", "willow", "xenon",  "yonder", "zenith", "anchor", "beacon", "cedar",  "delta"};
constexpr int max_attempts = 26;

std::size_t draw_index() {
    // One generator per thread: no lock between threads.
    thread_local std::mt19937 engine{std::random_device{}()};
    // Both ends are included, so 0 to 29 covers the 30 entries of each list; the range must change
    // with the lists.
    std::uniform_int_distribution<std::size_t> pick(0, 29);
    return pick(engine);
}

bool has_control_character(std::string_view name) {
    return std::any_of(name.begin(), name.end(), [](char c) {
        // Bytes of multi-byte UTF-8 characters would be negative as a signed char and count as
        // below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

bool has_invalid_character(std::string_view name) {
    // Git does not allow these characters, or the sequence "@{", in the name of a reference.
    return name.find_first_of("~^:\\[?*") != std::string_view::npos || name.find("@{") != std::string_view::npos ||
           name.starts_with('/');
}

bool is_taken(std::string_view name, const std::vector<std::string>& taken) {
    return std::find(taken.begin(), taken.end(), name) != taken.end();
}

}  // namespace

// The order decides which message is given: "-a b" breaks two rules and reports the dash.
std::optional<std::string> name_rule_violation(std::string_view name) {
    if (name.empty()) return "Name cannot be empty";
    if (utf8::char_count(name) > max_name_chars)
        return "Name cannot exceed " + std::to_string(max_name_chars) + " characters";
    if (name.starts_with('-')) return "Cannot start with \"-\"";
    if (name.starts_with('.')) return "Cannot start with \".\"";
    if (name.ends_with(".lock")) return "Cannot end with \".lock\"";
    if (name.ends_with('.')) return "Cannot end with \".\"";
    if (name.ends_with('/')) return "Cannot end with \"/\"";
    if (has_control_character(name)) return "Contains control characters";
    if (name.find(' ') != std::string_view::npos) return "Cannot contain spaces";
    if (name.find("..") != std::string_view::npos) return "Cannot contain \"..\"";
    if (has_invalid_character(name)) return "Contains invalid characters";
    return std::nullopt;
}

std::string name_from_branch(std::string_view branch) {
    // Only one prefix of seven characters goes: "origin/origin/x" becomes "origin-x".
    if (branch.starts_with("origin/")) branch.remove_prefix(7);
    std::string name(branch);
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
}

bool usable_derived_name(std::string_view name, const std::vector<std::string>& taken) {
    // Slashes need no test for a name from name_from_branch, which has replaced them.
    return !name.empty() && !is_taken(name, taken) && name != "." && name != ".." &&
           name.find_first_of("\\:") == std::string_view::npos;
}

std::expected<std::string, WorktreeError> generate_unique_name(const std::vector<std::string>& taken) {
    // Draws are independent and may repeat, so this can fail while some of the 30 * 30 = 900 pairs
    // are still free.
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        const auto adjective = adjectives[draw_index()];
        const auto noun = nouns[draw_index()];
        std::string candidate = std::string(adjective) + "-" + std::string(noun);
        if (!is_taken(candidate, taken)) return candidate;
    }
    return std::unexpected(WorktreeError{
        500, "Failed to generate unique worktree name after " + std::to_string(max_attempts) + " attempts"});
}

}  // namespace kestrova::worktrees
