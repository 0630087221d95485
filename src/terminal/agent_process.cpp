#include "terminal/agent_process.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "terminal/command_path.hpp"
#include "terminal/environment.hpp"
#include "terminal/log.hpp"

namespace kestrova::terminal {

std::expected<platform::Process, std::string> spawn_agent_process(const std::string& command,
                                                                  const std::vector<std::string>& args,
                                                                  const std::map<std::string, std::string>& env,
                                                                  const std::string& cwd) {
    auto program = resolve_command_path(command);
    if (!program) return std::unexpected(program.error());
    platform::ProcessSpec spec;
    spec.program = *program;
    spec.args = args;
    spec.env_set.assign(env.begin(), env.end());
    spec.cwd = cwd;
    spec.std_in = platform::Stdio::pipe();
    spec.std_out = platform::Stdio::pipe();
    spec.std_err = platform::Stdio::pipe();
    auto child = platform::spawn(spec);
    if (!child) return std::unexpected("Failed to spawn agent process: " + child.error().message());
    return std::move(*child);
}

namespace cli_install {

void add_claude_bin_to_path() {
    auto folder = std::filesystem::path(home_folder()) / ".local" / "bin";
    struct stat st {};
    if (::stat((folder / "claude").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const std::string text = folder.string();
    auto added = add_to_search_path(text);
    if (!added)
        log_line("[cli_install] failed to update user PATH: " + added.error());
    else if (*added)
        log_line("[cli_install] added " + text + " to user PATH");
}

}  // namespace cli_install

}  // namespace kestrova::terminal
