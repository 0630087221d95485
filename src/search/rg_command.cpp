/*
 * Turns search options into rg's argument list and a file mask into globs. No folder is among the
 * arguments: run_rg_search sets it as the working directory.
 */
#include "search/rg_command.hpp"

#include "util/unicode_text.hpp"

namespace kestrova::search {

const std::string_view rg_missing_message =
    "ripgrep (rg) is required on Linux. Install it from https://github.com/BurntSushi/ripgrep";

namespace {

constexpr std::string_view excluded_globs[] = {
    "!node_modules", "!.git", "!*.min.js", "!*.min.css", "!package-lock.json", "!bun.lock", "!yarn.lock",
};

// Keeps empty parts: "a,,b" gives "a", "" and "b", and empty text gives one empty part. The parts
// are views into the text.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return parts;
}

}  // namespace

std::vector<std::string> rg_arguments(const SearchOptions& options) {
    std::vector<std::string> args{"--json", "--max-filesize=1M"};
    for (auto glob : excluded_globs) {
        args.emplace_back("-g");
        args.emplace_back(glob);
    }
    // rg is case-sensitive and reads regular expressions by default, so the default options add
    // both of these flags.
    if (!options.case_sensitive) args.emplace_back("--ignore-case");
    if (!options.regex) args.emplace_back("--fixed-strings");
    if (options.whole_word) args.emplace_back("--word-regexp");
    // In rg a later glob wins over an earlier one, so the mask's globs come after the exclusions
    // and can bring an excluded file back.
    if (options.file_mask) {
        for (auto& glob : file_mask_to_globs(*options.file_mask)) {
            args.emplace_back("-g");
            args.push_back(std::move(glob));
        }
    }
    args.emplace_back("--");
    args.push_back(options.q);
    return args;
}

std::vector<std::string> file_mask_to_globs(std::string_view mask) {
    mask = text::trim_white_space(mask);
    std::vector<std::string> globs;
    if (mask.empty()) return globs;
    auto open = mask.find('{');
    auto close = mask.find('}');
    if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
        auto prefix = mask.substr(0, open);
        auto suffix = mask.substr(close + 1);
        for (auto part : split(mask.substr(open + 1, close - open - 1), ',')) {
            std::string glob(prefix);
            glob += text::trim_white_space(part);
            glob += suffix;
            globs.push_back(std::move(glob));
        }
        return globs;
    }
    for (auto part : split(mask, ',')) {
        part = text::trim_white_space(part);
        // Without braces an empty part would be an empty glob, so "*.ts,," gives just "*.ts".
        if (!part.empty()) globs.emplace_back(part);
    }
    return globs;
}

}  // namespace kestrova::search
