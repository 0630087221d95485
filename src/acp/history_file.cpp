#include "acp/history_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "acp/strict_json.hpp"
#include "platform/fd.hpp"
#include "platform/replace_file.hpp"
#include "util/os_error.hpp"

namespace kestrova::acp {

namespace fs = std::filesystem;

namespace {

HistoryError io_error(int errnum) { return {HistoryError::Kind::io, util::os_error_text(errnum)}; }

bool is_u64(const Json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0); }

std::expected<AcpHistoryMessage, std::string> read_message(const StrictJson& doc, const Json& value) {
    RecordReader r(doc, value, "AcpHistoryMessage");
    if (auto ok = r.check({"role", "content", "timestamp", "command", "exitCode"}); !ok)
        return std::unexpected(ok.error());
    AcpHistoryMessage m;
    auto role = r.text("role");
    if (!role) return std::unexpected(role.error());
    auto content = r.text("content");
    if (!content) return std::unexpected(content.error());
    const Json* ts = r.get("timestamp");
    if (!ts) return std::unexpected(r.error("missing field `timestamp`"));
    if (!is_u64(*ts)) return std::unexpected(r.error("`timestamp` must be an unsigned integer"));
    auto command = r.optional_text("command");
    if (!command) return std::unexpected(command.error());
    m.role = std::move(*role);
    m.content = std::move(*content);
    m.timestamp = ts->get<std::uint64_t>();
    m.command = std::move(*command);
    if (const Json* code = r.get("exitCode"); code && !code->is_null()) m.exitCode = *code;
    return m;
}

std::expected<std::vector<Json>, std::string> read_values(const RecordReader& r, std::string_view key) {
    const Json* v = r.get(key);
    if (!v) return std::unexpected(r.error("missing field `" + std::string(key) + "`"));
    if (!v->is_array()) return std::unexpected(r.error("`" + std::string(key) + "` must be an array"));
    return std::vector<Json>(v->begin(), v->end());
}

}  // namespace

std::expected<AcpHistoryFile, std::string> history_from_json_text(std::string_view text) {
    auto doc = parse_strict(text);
    if (!doc) return std::unexpected(doc.error());
    RecordReader r(*doc, doc->root, "AcpHistoryFile");
    if (auto ok = r.check({"messages", "toolCalls", "timeline", "usage", "updatedAt", "isProcessing", "projectId"}); !ok)
        return std::unexpected(ok.error());
    AcpHistoryFile h;
    const Json* messages = r.get("messages");
    if (!messages) return std::unexpected(r.error("missing field `messages`"));
    if (!messages->is_array()) return std::unexpected(r.error("`messages` must be an array"));
    for (const Json& m : *messages) {
        auto message = read_message(*doc, m);
        if (!message) return std::unexpected(message.error());
        h.messages.push_back(std::move(*message));
    }
    auto tool_calls = read_values(r, "toolCalls");
    if (!tool_calls) return std::unexpected(tool_calls.error());
    h.toolCalls = std::move(*tool_calls);
    auto timeline = read_values(r, "timeline");
    if (!timeline) return std::unexpected(timeline.error());
    h.timeline = std::move(*timeline);
    if (const Json* usage = r.get("usage"); usage && !usage->is_null()) h.usage = *usage;
    if (const Json* at = r.get("updatedAt"); at && !at->is_null()) {
        if (!is_u64(*at)) return std::unexpected(r.error("`updatedAt` must be an unsigned integer or null"));
        h.updatedAt = at->get<std::uint64_t>();
    }
    if (const Json* p = r.get("isProcessing")) {
        if (!p->is_boolean()) return std::unexpected(r.error("`isProcessing` must be a boolean"));
        h.isProcessing = p->get<bool>();
    }
    auto project = r.optional_text("projectId");
    if (!project) return std::unexpected(project.error());
    h.projectId = std::move(*project);
    return h;
}

std::string history_to_json_text(const AcpHistoryFile& h) {
    Json out = Json::object();
    Json messages = Json::array();
    for (const auto& m : h.messages) {
        Json msg = Json::object();
        msg["role"] = m.role;
        msg["content"] = m.content;
        msg["timestamp"] = m.timestamp;
        if (m.command) msg["command"] = *m.command;
        if (m.exitCode) msg["exitCode"] = *m.exitCode;
        messages.push_back(std::move(msg));
    }
    out["messages"] = std::move(messages);
    out["toolCalls"] = h.toolCalls;
    out["timeline"] = h.timeline;
    out["usage"] = h.usage ? *h.usage : Json(nullptr);
    out["updatedAt"] = h.updatedAt ? Json(*h.updatedAt) : Json(nullptr);
    out["isProcessing"] = h.isProcessing;
    out["projectId"] = h.projectId ? Json(*h.projectId) : Json(nullptr);
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::expected<fs::path, HistoryError> acp_history_dir() {
    fs::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = fs::path(home) / ".config";
    else
        return std::unexpected(HistoryError{HistoryError::Kind::io, "Could not determine config directory"});
    fs::path dir = base / "kestrova" / "acp-history";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(HistoryError{HistoryError::Kind::io, ec.message()});
    ::chmod((base / "kestrova").c_str(), 0700);
    ::chmod(dir.c_str(), 0700);
    return dir;
}

bool is_history_file_id(std::string_view session_id) {
    return !session_id.empty() && session_id != "." && session_id != ".." &&
           session_id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::expected<fs::path, HistoryError> history_path(const fs::path& dir, std::string_view session_id) {
    if (!is_history_file_id(session_id))
        return std::unexpected(HistoryError{HistoryError::Kind::invalid_input, "invalid session id"});
    return dir / (std::string(session_id) + ".json");
}

std::expected<AcpHistoryFile, HistoryError> read_history(const fs::path& dir, std::string_view session_id) {
    auto path = history_path(dir, session_id);
    if (!path) return AcpHistoryFile{};
    const platform::Fd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR) return AcpHistoryFile{};
        return std::unexpected(io_error(errno));
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(io_error(errno));
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    auto history = history_from_json_text(text);
    if (!history) return std::unexpected(HistoryError{HistoryError::Kind::invalid_data, history.error()});
    return std::move(*history);
}

std::expected<void, HistoryError> write_history(const fs::path& dir, std::string_view session_id,
                                                const AcpHistoryFile& history) {
    auto path = history_path(dir, session_id);
    if (!path) return std::unexpected(path.error());
    std::string text = history_to_json_text(history);
    platform::ReplaceFileOptions options;
    options.temporary_prefix = "." + std::string(session_id) + ".json.tmp-";
    if (auto replaced = platform::replace_file(*path, text, options); !replaced)
        return std::unexpected(io_error(replaced.error().error));
    return {};
}

}  // namespace kestrova::acp
