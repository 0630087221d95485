#pragma once

#include <sys/types.h>

#include <array>
#include <expected>
#include <string>
#include <vector>

#include "platform/process_error.hpp"

// The start of every kind of child (pipes now; a pseudo terminal variant adds
// its own step to ChildPlan and run_child).
namespace kestrova::platform::detail {

// Strings kept together with the null-terminated pointer array exec wants.
class CStringArray {
public:
    void push_back(std::string text) { strings_.push_back(std::move(text)); }
    // Valid until the next push_back.
    char* const* data();

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

// Everything the child does between fork and exec, prepared beforehand: after
// fork in a threaded process only async-signal-safe calls are allowed.
struct ChildPlan {
    const char* path = nullptr;  // the program file to execute
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* cwd = nullptr;             // nullptr: the server's
    std::array<int, 3> stdio{-1, -1, -1};  // installed as 0, 1, 2 (may be equal to them)
    bool new_session = true;               // setsid(); otherwise setpgid(0, 0)
    int controlling_terminal = -1;         // with new_session: a pty child side the session acquires
};

// Starts a child that resets every signal disposition and the signal mask,
// leads its own session (or process group), takes its controlling terminal
// when the plan names one, installs its standard streams,
// changes folder, closes every other descriptor and executes the program.
// Answers the child's pid once the exec has happened; a failure of any child
// step comes back as that step's errno (the child is then reaped), never as a
// child exiting with 127. Only a child that takes a controlling terminal is
// forked; the others start through posix_spawn, which copies none of the
// server's memory mappings.
std::expected<pid_t, ProcessError> fork_exec(const ChildPlan& plan);

}  // namespace kestrova::platform::detail
