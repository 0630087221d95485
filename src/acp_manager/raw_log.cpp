/*
 * Decides once per process whether raw agent traffic is logged and builds the observers that log
 * it. The observer factories and log_raw_eof all go through raw_log_enabled, so they agree for the
 * whole run, and their lines leave through diagnostic().
 */
#include "acp_manager/raw_log.hpp"

#include <cstdlib>
#include <mutex>

#include "util/utf8.hpp"

namespace kestrova::acp_manager {

bool raw_log_enabled(const ManagerOptions& options) {
    static std::once_flag once;
    static bool enabled = false;
    // Later calls reuse the stored answer, so a change of the variable has no effect, and the
    // warning goes only to the sink of the first caller's options.
    std::call_once(once, [&] {
        enabled = raw_log_value_enabled(std::getenv("KESTROVA_ACP_RAW_LOG"));
        if (enabled)
            diagnostic(options,
                       "[acp] WARNING: KESTROVA_ACP_RAW_LOG=1: all agent protocol traffic, prompts and file "
                       "contents included, is written to standard error in clear",
                       spdlog::level::warn);
    });
    return enabled;
}

// The null test comes first because a string_view must not be built from nullptr. The match is
// exact: "true" or "01" leaves the log off.
bool raw_log_value_enabled(const char* value) { return value != nullptr && std::string_view(value) == "1"; }

jsonrpc::Connection::ChunkObserver raw_read_logger(std::string label, std::shared_ptr<const ManagerOptions> options) {
    if (!raw_log_enabled(*options)) return nullptr;
    // The observer owns its label and shares the options, so it can outlive the call that made it.
    return [label = std::move(label), options = std::move(options)](std::string_view bytes) {
        diagnostic(*options,
                   "[acp-raw-read][" + label + "] " + std::to_string(bytes.size()) + " bytes: " + utf8::to_lossy(bytes),
                   spdlog::level::debug);
    };
}

jsonrpc::Connection::ChunkObserver raw_write_logger(std::string label, std::shared_ptr<const ManagerOptions> options) {
    if (!raw_log_enabled(*options)) return nullptr;
    return [label = std::move(label), options = std::move(options)](std::string_view bytes) {
        diagnostic(
            *options,
            "[acp-raw-write][" + label + "] " + std::to_string(bytes.size()) + " bytes: " + utf8::to_lossy(bytes),
            spdlog::level::debug);
    };
}

void log_raw_eof(const std::string& label, const ManagerOptions& options) {
    if (raw_log_enabled(options)) diagnostic(options, "[acp-raw-read][" + label + "] EOF", spdlog::level::debug);
}

}  // namespace kestrova::acp_manager
