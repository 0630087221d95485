#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acp/history_file.hpp"

// The stored histories of agent sessions, one "<session id>.json" per session
// in the history folder. Every function here blocks (file work); run it on the
// blocking pool.
namespace kestrova::acp {

// One stored session of a project: its id, a title from its first user
// message, and the time of its last update as RFC 3339 text.
struct StoredSession {
    std::string session_id;
    std::string title;
    std::optional<std::string> updated_at;
};

// The sessions of `project_id` in the folder, in the order the folder lists
// them. Files that cannot be read or parsed, belong to another project or have
// no first user message with text are left out, as is everything that is not
// a "<name>.json" file.
std::vector<StoredSession> scan_stored_sessions(const std::filesystem::path& dir, std::string_view project_id);

using TraceLog = std::function<void(const std::string&)>;

// The history of `session_id`. With `from`, the other session's history is
// taken instead when it has messages and this session has none of its own
// (no file, or one without messages), and is then copied into this session's
// file; otherwise this session's own. A missing file reads as the empty
// history; a damaged own file is the error and is never
// overwritten. Each step writes its "[acp][history-trace] ..." line to `trace`.
std::expected<acp::AcpHistoryFile, HistoryError> read_history_with_fallback(const std::filesystem::path& dir,
                                                                            const std::string& session_id,
                                                                            const std::optional<std::string>& from,
                                                                            const TraceLog& trace);

// Removes the history file; a missing one, or an id that names no file of the
// folder, removes nothing.
void delete_history_file(const std::filesystem::path& dir, const std::string& session_id);

}  // namespace kestrova::acp
