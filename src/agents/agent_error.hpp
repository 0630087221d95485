#pragma once

#include <string>

namespace kestrova::agents {

// Why an agent command-line tool cannot be installed.
struct AgentError {
    enum class Kind { git_not_found };
    Kind kind = Kind::git_not_found;

    // "git-not-found", the code the web client reads.
    std::string message() const;
};

}  // namespace kestrova::agents
