/*
 * Lists, reads and deletes session histories kept as JSON files in one folder. The scan puts
 * directory entries through a chain of checks, and a file that fails one is left out without a
 * report. Reading a single history does report its error, and may also write: another session's
 * history can be copied into this session's file.
 */
#include "acp/stored_sessions.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/text.hpp"
#include "platform/time.hpp"
#include "util/utf8.hpp"

namespace kestrova::acp {

namespace fs = std::filesystem;

namespace {

// The session id of a "<id>.json" file name: the part before the last dot,
// when something stands before it and the extension is exactly "json".
std::optional<std::string> session_id_of(const std::string& name) {
    // "a.b.json" gives the id "a.b", while ".json" has its last dot at 0 and gives none.
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
    if (std::string_view(name).substr(dot + 1) != "json") return std::nullopt;
    std::string id = name.substr(0, dot);
    if (!utf8::is_valid(id)) return std::nullopt;
    return id;
}

// Gives the whole file, or nothing when it cannot be opened, fails while being read or is not
// UTF-8. Binary mode keeps the bytes as stored.
std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !utf8::is_valid(bytes)) return std::nullopt;
    return bytes;
}

std::optional<StoredSession> stored_session(const fs::directory_entry& entry, std::string_view project_id) {
    // The name is checked first, so files that cannot be sessions are never opened.
    auto id = session_id_of(entry.path().filename().string());
    if (!id) return std::nullopt;
    std::error_code ec;
    // With an error code, a failing status query counts as "not a regular file" instead of
    // throwing and ending the whole scan.
    if (!entry.is_regular_file(ec)) return std::nullopt;
    auto text = read_text(entry.path());
    if (!text) return std::nullopt;
    auto history = acp::history_from_json_text(*text);
    if (!history || history->projectId != project_id) return std::nullopt;
    // The first user message alone decides: if its preview is empty, the session is left out even
    // when a later user message has text.
    auto first_user = std::find_if(history->messages.begin(), history->messages.end(),
                                   [](const acp::AcpHistoryMessage& m) { return m.role == "user"; });
    if (first_user == history->messages.end()) return std::nullopt;
    std::string title = platform::truncate_preview(first_user->content);
    if (title.empty()) return std::nullopt;
    std::optional<std::string> updated;
    if (history->updatedAt) updated = platform::millis_to_rfc3339(*history->updatedAt);
    return StoredSession{std::move(*id), std::move(title), std::move(updated)};
}

std::string counts(const acp::AcpHistoryFile& h) {
    return "messages=" + std::to_string(h.messages.size()) + " timeline=" + std::to_string(h.timeline.size()) +
           " toolCalls=" + std::to_string(h.toolCalls.size());
}

}  // namespace

std::vector<StoredSession> scan_stored_sessions(const fs::path& dir, std::string_view project_id) {
    std::vector<StoredSession> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A folder that is missing or cannot be opened gives an empty list, not an error.
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error while stepping to the next entry ends the scan, but the sessions found so far
        // are still returned.
        if (ec) break;
        if (auto session = stored_session(*it, project_id)) out.push_back(std::move(*session));
    }
    return out;
}

std::expected<acp::AcpHistoryFile, HistoryError> read_history_with_fallback(const fs::path& dir,
                                                                            const std::string& session_id,
                                                                            const std::optional<std::string>& from,
                                                                            const TraceLog& trace) {
    // The own history is read first because its state decides whether `from` is looked at: that
    // takes a successful read with zero messages.
    auto own = acp::read_history(dir, session_id);
    // The copy never replaces a history this session already has (or a file
    // that could not be read, such as one being rewritten at this moment).
    if (from && own && own->messages.empty()) {
        // Failing to read the other history, or finding it empty, is just traced; the answer is
        // then this session's own empty history.
        auto other = acp::read_history(dir, *from);
        if (!other) {
            trace("[acp][history-trace] read from=" + *from + " failed: " + other.error().message +
                  ", falling through to own session");
        } else if (other->messages.empty()) {
            trace("[acp][history-trace] read from=" + *from +
                  " ok but empty (messages=0), falling through to own session");
        } else {
            trace("[acp][history-trace] read from=" + *from + " ok, " + counts(*other));
            // A failed copy is not the reader's concern: the answer is the other history either way.
            (void)acp::write_history(dir, session_id, *other);
            return std::move(*other);
        }
    }
    if (!own) {
        // Traced before the next line moves the error out, as the message would be gone
        // afterwards.
        trace("[acp][history-trace] read own sid=" + session_id + " failed: " + own.error().message);
        return std::unexpected(std::move(own.error()));
    }
    trace("[acp][history-trace] read own sid=" + session_id + " ok, " + counts(*own));
    return std::move(*own);
}

void delete_history_file(const fs::path& dir, const std::string& session_id) {
    auto path = acp::history_path(dir, session_id);
    if (!path) return;
    std::error_code ec;
    // The error code overload does not throw, so a failed removal goes unreported and callers
    // cannot tell it from a successful one.
    fs::remove(*path, ec);
}

}  // namespace kestrova::acp
