#include "agents/cli_tools.hpp"

#include <unistd.h>

#include <cstdlib>

#include "platform/find_program.hpp"
#include "platform/search_path.hpp"
#include "record/engine.hpp"
#include "util/logger.hpp"

KESTROVA_RECORD_WRITER(kestrova::agents::CliStatus)

namespace kestrova::agents {

namespace fs = std::filesystem;

std::string cli_status_json(std::string_view path_env, const fs::path& home) {
    std::string path = platform::with_local_bin(path_env, home);
    auto tool_status = [&](const char* program) {
        auto found = platform::find_program(program, path);
        return CliToolStatus{found.has_value(), found ? std::optional(found->string()) : std::nullopt};
    };
    return record::to_json_text(CliStatus{tool_status("claude"), tool_status("auggie")});
}

std::expected<InstallCommand, AgentError> install_command(std::string_view path_env, const fs::path& home) {
    std::string path = platform::with_local_bin(path_env, home);
    if (!platform::find_program("git", path)) return std::unexpected(AgentError{AgentError::Kind::git_not_found});
    auto npm = platform::find_program("npm", path);
    return InstallCommand{npm ? npm->string() : "npm",
                          {"install", "--global", "--prefix", (home / ".local").string(), std::string(claude_package)}};
}

bool add_local_bin_to_path(const fs::path& home) {
    fs::path folder = home / ".local" / "bin";
    std::error_code ec;
    if (!fs::is_regular_file(folder / "claude", ec)) return false;
    std::string path = platform::process_search_path();
    if (platform::search_path_lists(path, folder.string())) return false;
    path = path.empty() ? folder.string() : path + ":" + folder.string();
    if (::setenv("PATH", path.c_str(), 1) != 0) {
        logging::get("kestrova::agents")->error("[cli_install] failed to update user PATH: setenv failed");
        return false;
    }
    logging::get("kestrova::agents")->info("[cli_install] added " + folder.string() + " to user PATH");
    return true;
}

}  // namespace kestrova::agents
