#include "agents/cli_tools.hpp"

#include <unistd.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/find_program.hpp"
#include "util/logger.hpp"

namespace kestrova::agents {

namespace fs = std::filesystem;

namespace {

bool listed(std::string_view path_env, const std::string& folder) {
    std::size_t start = 0;
    while (start <= path_env.size()) {
        auto end = path_env.find(':', start);
        if (end == std::string_view::npos) end = path_env.size();
        if (path_env.substr(start, end - start) == folder) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::string refreshed_path(std::string_view path_env, const fs::path& home) {
    std::string path(path_env);
    fs::path local_bin = home / ".local" / "bin";
    std::error_code ec;
    if (fs::is_directory(local_bin, ec) && !listed(path_env, local_bin.string())) {
        if (!path.empty()) path += ':';
        path += local_bin.string();
    }
    return path;
}

std::string cli_status_json(std::string_view path_env, const fs::path& home) {
    using Json = nlohmann::ordered_json;
    std::string path = refreshed_path(path_env, home);
    Json out = Json::object();
    for (const char* program : {"claude", "auggie"}) {
        Json status = Json::object();
        auto found = platform::find_program(program, path);
        status["found"] = found.has_value();
        if (found) status["path"] = found->string();
        out[program] = std::move(status);
    }
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::expected<InstallCommand, std::string> install_command(std::string_view path_env, const fs::path& home) {
    std::string path = refreshed_path(path_env, home);
    if (!platform::find_program("git", path)) return std::unexpected("git-not-found");
    auto npm = platform::find_program("npm", path);
    return InstallCommand{npm ? npm->string() : "npm",
                          {"install", "--global", "--prefix", (home / ".local").string(), std::string(claude_package)}};
}

bool add_local_bin_to_path(const fs::path& home) {
    fs::path folder = home / ".local" / "bin";
    std::error_code ec;
    if (!fs::is_regular_file(folder / "claude", ec)) return false;
    const char* current = std::getenv("PATH");
    std::string path = current ? current : "";
    if (listed(path, folder.string())) return false;
    path = path.empty() ? folder.string() : path + ":" + folder.string();
    if (::setenv("PATH", path.c_str(), 1) != 0) {
        logging::get("kestrova::agents")->error("[cli_install] failed to update user PATH: setenv failed");
        return false;
    }
    logging::get("kestrova::agents")->info("[cli_install] added " + folder.string() + " to user PATH");
    return true;
}

}  // namespace kestrova::agents
