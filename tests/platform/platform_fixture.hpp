#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process_spec.hpp"

namespace kestrova::test {

// A limit that only a hang reaches.
inline constexpr auto long_enough = std::chrono::seconds(60);

// A /bin/sh script as a process to start.
inline platform::ProcessSpec shell(const std::string& script) { return {.program = "/bin/sh", .args = {"-c", script}}; }

// A scratch folder for the process tests' own shell scripts.
class ScriptDir {
public:
    ScriptDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-process-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~ScriptDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScriptDir(const ScriptDir&) = delete;
    ScriptDir& operator=(const ScriptDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes `body` as a /bin/sh script named `name`, executable unless told otherwise.
    std::filesystem::path script(const std::string& name, const std::string& body, bool executable = true) const {
        auto file = path_ / name;
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        ::chmod(file.c_str(), executable ? 0755 : 0644);
        return file;
    }

private:
    std::filesystem::path path_;
};

// Processes of group `pgid` that are still alive (zombies do not count), read
// straight from /proc.
std::vector<int> live_group_members(int pgid);

// True while process `pid` exists and is not a zombie.
bool is_alive(int pid);

}  // namespace kestrova::test
