#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "acp_manager/options.hpp"
#include "jsonrpc/connection.hpp"

namespace kestrova::acp_manager {

// Whether the raw protocol log is on: `KESTROVA_ACP_RAW_LOG` is exactly "1".
// Read once per process; the first read that finds it on warns that the log
// holds prompts and file contents in clear.
bool raw_log_enabled(const ManagerOptions& options);
// Whether a value of the variable (nullptr: unset) turns the raw log on.
bool raw_log_value_enabled(const char* value);

// Observers for the JSON-RPC connection of session `label` that write every
// chunk read from or written to the agent when the raw log is on, and do
// nothing when it is off.
jsonrpc::Connection::ChunkObserver raw_read_logger(std::string label, std::shared_ptr<const ManagerOptions> options);
jsonrpc::Connection::ChunkObserver raw_write_logger(std::string label, std::shared_ptr<const ManagerOptions> options);
// The line for the end of the agent's output.
void log_raw_eof(const std::string& label, const ManagerOptions& options);

}  // namespace kestrova::acp_manager
