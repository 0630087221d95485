/*
 * Turns a configured command text into a program, arguments and environment for a terminal. The
 * text is split into words first, then leading assignments are peeled off, and the next word is
 * looked up on PATH. No shell is involved, so variables, globs and pipes in the text stay ordinary
 * characters.
 */
#include "terminal/cli_command.hpp"

#include "terminal/command_path.hpp"
#include "util/ascii_text.hpp"
#include "util/logger.hpp"

namespace kestrova::terminal {

namespace {

bool is_word_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Splits at the first '=', so "A=b=c" gives the name "A" and the value "b=c". A word such as
// "--x=1" is no assignment because of its dashes, and neither is "=x", whose name is empty. A name
// may start with a digit.
std::optional<std::pair<std::string, std::string>> as_assignment(const std::string& word) {
    auto eq = word.find('=');
    if (eq == std::string::npos || eq == 0) return std::nullopt;
    for (std::size_t i = 0; i < eq; ++i) {
        char c = word[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return std::nullopt;
    }
    return std::make_pair(word.substr(0, eq), word.substr(eq + 1));
}

}  // namespace

std::vector<std::string> split_command_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    // At most one of the two is set: inside one kind of quote, the other kind is an ordinary
    // character.
    bool in_double = false, in_single = false;
    for (char c : text) {
        if (in_double) {
            if (c == '"')
                in_double = false;
            else
                word.push_back(c);
        } else if (in_single) {
            if (c == '\'')
                in_single = false;
            else
                word.push_back(c);
        } else if (is_word_space(c)) {
            // Runs of white space make no empty words, and an empty pair of quotes standing alone
            // makes none either.
            if (!word.empty()) words.push_back(std::exchange(word, {}));
        } else if (c == '"') {
            // Opening a quote does not end the word, so a"b c"d becomes the single word "ab cd".
            in_double = true;
        } else if (c == '\'') {
            in_single = true;
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

std::expected<CliCommand, TerminalError> build_agent_cli_command(const std::optional<std::string>& command,
                                                                 const std::string& default_program,
                                                                 const std::string& cwd) {
    std::string program_word = default_program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    if (command && !util::trim_ascii_space(*command).empty()) {
        auto words = split_command_words(util::trim_ascii_space(*command));
        std::size_t i = 0;
        std::vector<std::pair<std::string, std::string>> assignments;
        for (; i < words.size(); ++i) {
            auto assignment = as_assignment(words[i]);
            if (!assignment) break;
            assignments.push_back(std::move(*assignment));
        }
        // For A=1 prog "x y", i stops at 1: the program is "prog", the argument "x y" and the
        // environment A=1. With assignments only, i reaches the end, the defaults stay and the
        // assignments are dropped.
        if (i < words.size()) {
            program_word = words[i];
            args.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
            env = std::move(assignments);
        }
    }
    // The default program goes through the same lookup, so it can fail in the same way.
    auto resolved = resolve_command_path(program_word);
    if (!resolved) return std::unexpected(resolved.error());
    logging::get("kestrova::terminal")
        ->debug("[cli] resolved '" + program_word + "' \u2192 " + *resolved + " (cwd=" + cwd + ")");
    return CliCommand{*resolved, std::move(args), std::move(env), cwd};
}

}  // namespace kestrova::terminal
