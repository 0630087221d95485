#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::platform {

// Where one of the child's standard streams goes.
struct Stdio {
    enum class Kind {
        null,     // /dev/null
        pipe,     // a pipe whose other end the parent gets from the Process
        inherit,  // the server's own stream
        fd,       // a descriptor of the caller's, which the caller keeps owning
    };
    Kind kind = Kind::null;
    int fd = -1;

    static Stdio null() { return {Kind::null}; }
    static Stdio pipe() { return {Kind::pipe}; }
    static Stdio inherit() { return {Kind::inherit}; }
    static Stdio from_fd(int fd) { return {Kind::fd, fd}; }
};

// How to start a child: never a shell line, always an argument vector.
struct ProcessSpec {
    std::string program;            // a path (contains "/") or a name looked up on the child's PATH
    std::vector<std::string> args;  // after argv[0], which is `program` as given
    // The child's environment is the server's, minus `env_unset`, with `env_set` added or replaced.
    std::vector<std::pair<std::string, std::string>> env_set;
    std::vector<std::string> env_unset;
    std::optional<std::filesystem::path> cwd;
    Stdio std_in = Stdio::null();
    Stdio std_out = Stdio::null();
    Stdio std_err = Stdio::null();
    // The child leads a new session (no controlling terminal) and its own
    // process group. False: its own process group only, inside our session.
    bool new_session = true;
};

}  // namespace kestrova::platform
