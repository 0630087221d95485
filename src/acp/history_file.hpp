#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "record/schema.hpp"

namespace kestrova::acp {

using Json = nlohmann::ordered_json;

struct AcpHistoryMessage {
    std::string role;  // "user", "assistant", "thought", "terminal_output", "error"
    std::string content;
    std::uint64_t timestamp = 0;  // milliseconds since the Unix epoch
    std::optional<std::string> command;
    std::optional<Json> exitCode;  // a JSON null reads as absent

    friend bool operator==(const AcpHistoryMessage&, const AcpHistoryMessage&) = default;
};

// The stored conversation of one agent session: "acp-history/<session id>.json".
struct AcpHistoryFile {
    std::vector<AcpHistoryMessage> messages;
    std::vector<Json> toolCalls;
    std::vector<Json> timeline;
    std::optional<Json> usage;
    std::optional<std::uint64_t> updatedAt;
    bool isProcessing = false;
    std::optional<std::string> projectId;

    friend bool operator==(const AcpHistoryFile&, const AcpHistoryFile&) = default;
};

struct HistoryError {
    enum class Kind { invalid_input, invalid_data, io };
    Kind kind = Kind::io;
    std::string message;
};

// The folder "acp-history" of the configuration folder, created (0700) when missing.
std::expected<std::filesystem::path, HistoryError> acp_history_dir();

// Whether a session id can name its history file: one file in the folder,
// so not empty, ".", "..", nor holding "/", "\", ":" or a NUL byte.
bool is_history_file_id(std::string_view session_id);

// "<dir>/<session id>.json"; an id refused by is_history_file_id is refused.
std::expected<std::filesystem::path, HistoryError> history_path(const std::filesystem::path& dir,
                                                                std::string_view session_id);

// Blocking. A missing file (or an id refused above) reads as the empty history;
// a damaged one is an error. Keys the record does not know are skipped; a
// record key given twice, a missing required key or a wrong type is refused.
std::expected<AcpHistoryFile, HistoryError> read_history(const std::filesystem::path& dir, std::string_view session_id);

// Blocking. Writes compact JSON to a sibling temporary file, flushes it to disk
// and renames it over the history file, so a reader or a crash sees the old
// or the new file whole, never a torn one.
std::expected<void, HistoryError> write_history(const std::filesystem::path& dir, std::string_view session_id,
                                                const AcpHistoryFile& history);

// The JSON text of the file (keys in their fixed order) and its strict reader.
std::string history_to_json_text(const AcpHistoryFile& history);
std::expected<AcpHistoryFile, HistoryError> history_from_json_text(std::string_view text);

}  // namespace kestrova::acp

namespace kestrova::record {

template <>
struct Schema<acp::AcpHistoryMessage> {
    using R = acp::AcpHistoryMessage;
    static constexpr std::string_view type_name = "AcpHistoryMessage";
    static constexpr auto fields = record::fields(
        field("role", &R::role, required), field("content", &R::content, required),
        field("timestamp", &R::timestamp, required), field("command", &R::command, omit_if_absent),
        field("exitCode", &R::exitCode, omit_if_absent));
};

template <>
struct Schema<acp::AcpHistoryFile> {
    using R = acp::AcpHistoryFile;
    static constexpr std::string_view type_name = "AcpHistoryFile";
    static constexpr auto fields = record::fields(
        field("messages", &R::messages, required), field("toolCalls", &R::toolCalls, required),
        field("timeline", &R::timeline, required), field("usage", &R::usage), field("updatedAt", &R::updatedAt),
        field("isProcessing", &R::isProcessing), field("projectId", &R::projectId));
};

}  // namespace kestrova::record
