#include "agents/agent_error.hpp"

namespace kestrova::agents {

std::string AgentError::message() const {
    switch (kind) {
    case Kind::git_not_found: return "git-not-found";
    }
    return "git-not-found";
}

}  // namespace kestrova::agents
