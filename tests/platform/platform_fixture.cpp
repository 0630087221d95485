#include "platform/platform_fixture.hpp"

#include <fstream>
#include <optional>
#include <sstream>

namespace kestrova::test {

namespace {

struct StatFields {
    char state = 0;
    int group = 0;
};

// From /proc/<pid>/stat, counting fields after the command name's last ")".
std::optional<StatFields> read_stat(const std::filesystem::path& folder) {
    // One line; read through the stream, which turns the read error of a
    // process that just went into an empty text instead of an exception.
    std::ifstream file(folder / "stat");
    std::string stat;
    std::getline(file, stat);
    auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    StatFields result;
    int ppid = 0;
    fields >> result.state >> ppid >> result.group;
    return result;
}

bool living(char state) { return state != 'Z' && state != 'X'; }

}  // namespace

std::vector<int> live_group_members(int pgid) {
    std::vector<int> members;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        auto fields = read_stat(entry.path());
        if (fields && fields->group == pgid && living(fields->state)) members.push_back(std::stoi(name));
    }
    return members;
}

bool is_alive(int pid) {
    auto fields = read_stat(std::filesystem::path("/proc") / std::to_string(pid));
    return fields && living(fields->state);
}

}  // namespace kestrova::test
