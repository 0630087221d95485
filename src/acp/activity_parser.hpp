#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrova::acp {

enum class ActivityKind { read, edit, run, think, response, tool_result };

// "read", "edit", "run", "think", "response", "tool_result".
std::string_view activity_kind_name(ActivityKind kind);

// One thing an agent command-line tool was seen doing in its terminal.
struct TerminalActivity {
    std::string detail;
    std::optional<std::string> status;  // "completed" or "error" for ToolResult records
    std::uint64_t ts = 0;               // milliseconds since the Unix epoch
    ActivityKind kind = ActivityKind::read;
    friend bool operator==(const TerminalActivity&, const TerminalActivity&) = default;
};

// Derives activity records from the output of an agent command-line tool's
// terminal: output pieces go in through feed(), escape sequences are removed
// (an incomplete one at a piece's end waits for the next piece), complete
// lines are matched against the tool's line forms, and each new record goes to
// the sink (a record equal to the previous one is not repeated). Nothing is
// recorded before the first prompt line.
class ActivityParser {
public:
    using Sink = std::function<void(TerminalActivity)>;
    static constexpr std::size_t max_buffer = 8192;
    static constexpr std::size_t max_pending = 16;

    explicit ActivityParser(Sink sink) : sink_(std::move(sink)) {}

    void feed(std::string_view text);
    void parse_line(std::string_view line);

private:
    void emit(ActivityKind kind, std::string detail, std::optional<std::string> status = std::nullopt);
    void reset();

    Sink sink_;
    std::string buffer_;
    std::string pending_;
    std::optional<std::pair<ActivityKind, std::string>> last_;
    std::size_t read_pos_ = 0;
    bool prompt_seen_ = false;
    bool in_response_ = false;
};

}  // namespace kestrova::acp
