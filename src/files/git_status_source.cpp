#include "files/git_status_source.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "platform/run_captured.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::files {

namespace {

std::string unquote(std::string_view s) {
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::string(s);
    std::string out;
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
        char c = s[i];
        if (c != '\\' || i + 2 >= s.size()) {
            out.push_back(c);
            continue;
        }
        char e = s[++i];
        if (e >= '0' && e <= '7' && i + 2 < s.size()) {
            int v = (e - '0') * 64 + (s[i + 1] - '0') * 8 + (s[i + 2] - '0');
            out.push_back(static_cast<char>(v));
            i += 2;
            continue;
        }
        switch (e) {
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            default: out.push_back(e);
        }
    }
    return out;
}

// The text after the first `fields` space-separated fields.
std::string_view after_fields(std::string_view line, int fields) {
    for (int i = 0; i < fields; ++i) {
        auto space = line.find(' ');
        if (space == std::string_view::npos) return {};
        line.remove_prefix(space + 1);
    }
    return line;
}

}  // namespace

StatusLists parse_status_lists(std::string_view text) {
    StatusLists lists;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (line.size() < 3) continue;
        char kind = line[0];
        if (kind == '?') lists.untracked.push_back({unquote(line.substr(2)), "?"});
        else if (kind == '!') lists.ignored.push_back({unquote(line.substr(2)), "!"});
        else if (kind == 'u') lists.conflicts.push_back({unquote(after_fields(line, 10)), "U"});
        else if (kind == '1' || kind == '2') {
            auto xy = line.substr(2, 2);
            auto path = after_fields(line, kind == '1' ? 8 : 9);
            if (kind == '2') path = path.substr(0, path.find('\t'));
            auto p = unquote(path);
            if (xy.size() == 2 && xy[0] != '.') lists.staged.push_back({p, std::string(1, xy[0])});
            if (xy.size() == 2 && xy[1] != '.') lists.unstaged.push_back({p, std::string(1, xy[1])});
        }
    }
    return lists;
}

Task<std::optional<StatusMap>> run_git_status_letters(std::string project) {
    bool repo = co_await util::run_blocking([&]() noexcept {
        struct stat st{};
        return ::stat((std::filesystem::path(project) / ".git").c_str(), &st) == 0;
    });
    if (!repo) co_return std::nullopt;
    platform::ProcessSpec spec;
    spec.program = "git";
    spec.args = {"-c", "core.quotePath=false", "status", "--porcelain=v2", "--branch", "-uall"};
    spec.cwd = project;
    spec.env_set = {{"GIT_OPTIONAL_LOCKS", "0"}, {"LC_ALL", "C"}, {"GIT_TERMINAL_PROMPT", "0"}};
    auto run = co_await platform::run_captured(std::move(spec), std::chrono::seconds(60), 256u << 20);
    if (!run || run->timed_out || run->stdout_truncated || !run->status.success()) co_return std::nullopt;
    co_return tree_status_map(parse_status_lists(run->stdout_text));
}

}  // namespace kestrova::files
