#include "git/repository_commands.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

#include "git/files.hpp"
#include "git/text.hpp"

namespace kestrova::git {

namespace fs = std::filesystem;

namespace {

// Where the subcommand stands: after the settings ("-c" pairs) a caller put first.
std::size_t subcommand_index(const Args& args) {
    std::size_t i = 0;
    while (i + 1 < args.size() && args[i] == "-c") i += 2;
    return i;
}

// What a read never needs and a repository could name a command for.
std::vector<std::string> read_options(std::string_view subcommand) {
    if (subcommand == "diff" || subcommand == "log" || subcommand == "show" || subcommand == "diff-tree")
        return {"--no-ext-diff", "--no-textconv"};
    if (subcommand == "blame") return {"--no-textconv"};
    return {};
}

bool mentions(std::string_view text, std::string_view lower_word) {
    auto found = std::search(text.begin(), text.end(), lower_word.begin(), lower_word.end(),
                             [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b; });
    return found != text.end();
}

// The configuration variables already set through the environment, which the
// ones added here must follow rather than replace.
std::size_t configured_count() {
    const char* count = std::getenv("GIT_CONFIG_COUNT");
    if (count == nullptr) return 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(count, &end, 10);
    return end != count && *end == '\0' ? value : 0;
}

// The driver of a key "filter.<name>.<variable>"; the name may hold dots.
std::optional<std::string> driver_name(std::string_view key) {
    constexpr std::string_view section = "filter.";
    if (!key.starts_with(section)) return std::nullopt;
    key.remove_prefix(section.size());
    const auto last_dot = key.rfind('.');
    if (last_dot == std::string_view::npos || last_dot == 0) return std::nullopt;
    return std::string(key.substr(0, last_dot));
}

}  // namespace

Args command_line(const Args& args) {
    // A signature check would run the configured gpg program on every signed
    // commit shown. Settings given so reach the git runs git starts itself.
    Args line{"git", "-c", "core.quotePath=false", "-c", "core.fsmonitor=false", "-c", "log.showSignature=false"};
    const auto subcommand = args.begin() + static_cast<std::ptrdiff_t>(subcommand_index(args));
    line.insert(line.end(), args.begin(), subcommand);
    if (subcommand == args.end()) return line;
    line.push_back(*subcommand);
    const auto options = read_options(*subcommand);
    line.insert(line.end(), options.begin(), options.end());
    line.insert(line.end(), subcommand + 1, args.end());
    return line;
}

bool reads_work_tree(const Args& args) {
    const std::size_t at = subcommand_index(args);
    if (at >= args.size()) return false;
    const std::string& subcommand = args[at];
    return subcommand == "status" || subcommand == "diff" || subcommand == "blame";
}

bool may_name_filter_drivers(const fs::path& dir) {
    // Git would look elsewhere than the folder's own files.
    if (std::getenv("GIT_DIR") != nullptr || std::getenv("GIT_COMMON_DIR") != nullptr) return true;
    const fs::path folder = dir / ".git";
    std::error_code ec;
    // A linked worktree, a submodule or a folder inside a repository: git tells.
    if (!fs::is_directory(folder, ec)) return true;
    for (const char* name : {"config", "config.worktree"}) {
        const fs::path file = folder / name;
        if (!fs::exists(file, ec)) {
            if (ec) return true;
            continue;
        }
        auto text = read_file(file);
        if (!text || mentions(*text, "filter") || mentions(*text, "include")) return true;
    }
    return false;
}

Args filter_listing_args() {
    return {"config", "--show-scope", "--includes", "--name-only", "--get-regexp", "^filter\\."};
}

ChildEnv filter_drivers_off(std::string_view listing) {
    std::set<std::string> names;
    for (std::string_view line : split_lines(listing)) {
        const auto tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        const std::string_view scope = line.substr(0, tab);
        if (scope != "local" && scope != "worktree") continue;
        if (auto name = driver_name(line.substr(tab + 1))) names.insert(std::move(*name));
    }
    ChildEnv env;
    if (names.empty()) return env;
    std::size_t index = configured_count();
    auto set = [&](std::string key, std::string value) {
        env.emplace_back("GIT_CONFIG_KEY_" + std::to_string(index), std::move(key));
        env.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(index), std::move(value));
        ++index;
    };
    for (const auto& name : names) {
        for (const char* command : {"clean", "smudge", "process"}) set("filter." + name + "." + command, "");
        set("filter." + name + ".required", "false");
    }
    env.emplace_back("GIT_CONFIG_COUNT", std::to_string(index));
    return env;
}

}  // namespace kestrova::git
