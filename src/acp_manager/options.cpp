#include "acp_manager/options.hpp"

#include <cstdio>

namespace kestrova::acp_manager {

void diagnostic(const ManagerOptions& options, const std::string& line) {
    if (options.log) {
        options.log(line);
        return;
    }
    std::string whole = line + "\n";
    std::fwrite(whole.data(), 1, whole.size(), stderr);
}

std::string optional_pid(std::optional<std::uint32_t> pid) {
    return pid ? "Some(" + std::to_string(*pid) + ")" : "None";
}

std::string optional_text(const std::optional<std::string>& text) {
    if (!text) return "None";
    std::string out = "Some(\"";
    for (char c : *text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\")";
}

}  // namespace kestrova::acp_manager
