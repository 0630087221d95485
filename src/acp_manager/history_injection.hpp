#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "acp/history_file.hpp"
#include "acp_manager/options.hpp"
#include "util/awaitable.hpp"

namespace kestrova::acp_manager {

// At most this many exchanges, the newest, go into an injected history.
inline constexpr std::size_t injected_exchanges = 10;

// The earlier conversation as one block of text for a fresh agent session:
// the last ten user messages, each with the assistant reply that follows it
// (command and error messages skipped over), between <conversation_history>
// markers. Nothing when there is no user message.
std::optional<std::string> build_history_context(const std::vector<acp::AcpHistoryMessage>& messages);

// Reads the stored history of `hydrate_id` (else `acp_hint`) from `dir` on the
// blocking pool and builds the block; never fails: any problem gives nothing.
Task<std::optional<std::string>> build_injection_context(std::optional<std::filesystem::path> dir,
                                                         std::optional<std::string> hydrate_id,
                                                         std::optional<std::string> acp_hint,
                                                         const ManagerOptions& options);

}  // namespace kestrova::acp_manager
