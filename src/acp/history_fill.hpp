#pragma once

#include <cstdint>

#include "acp/event.hpp"
#include "acp/history_file.hpp"

namespace kestrova::acp {

// Milliseconds since the Unix epoch (0 before it).
std::uint64_t now_millis();

// Folds one session event into the history, as the history subscriber keeps
// it: text chunks join the last message of their role, tool calls and their
// updates, terminal output, prompts, errors and usage. Sets "updatedAt".
void apply_event(AcpHistoryFile& history, const AcpEvent& event, std::uint64_t now_ms);

// Whether a snapshot is worth storing: it has a message or a tool call.
inline bool worth_writing(const AcpHistoryFile& history) {
    return !history.messages.empty() || !history.toolCalls.empty();
}

}  // namespace kestrova::acp
