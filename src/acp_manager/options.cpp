/*
 * Sends diagnostic lines to the sink set in the options or, without one, to the process logger,
 * and renders optional values for those lines.
 */
#include "acp_manager/options.hpp"

#include "util/logger.hpp"

namespace kestrova::acp_manager {

void diagnostic(const ManagerOptions& options, const std::string& line, spdlog::level::level_enum level) {
    if (options.log) {
        // A sink gets the text alone; `level` counts only on the logger path below.
        options.log(line);
        return;
    }
    logging::get("kestrova::acp")->log(level, line);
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
