/*
 * Stores one session's history as a JSON file and loads it again. Reading and writing both take
 * the file name from `history_path`, which refuses ids that could leave the folder, and both pass
 * through the same record schema as JSON text. Failures come back as `HistoryError` values, whose
 * kind separates a bad id, unreadable content and I/O trouble.
 */
#include "acp/history_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/fd.hpp"
#include "platform/replace_file.hpp"
#include "record/engine.hpp"
#include "util/os_error.hpp"

KESTROVA_RECORD_READER(kestrova::acp::AcpHistoryFile)
KESTROVA_RECORD_WRITER(kestrova::acp::AcpHistoryFile)

namespace kestrova::acp {

namespace fs = std::filesystem;

namespace {

HistoryError io_error(int errnum) { return {HistoryError::Kind::io, util::os_error_text(errnum)}; }

}  // namespace

std::expected<AcpHistoryFile, HistoryError> history_from_json_text(std::string_view text) {
    auto history = record::from_text<AcpHistoryFile>(text);
    if (!history) return std::unexpected(HistoryError{HistoryError::Kind::invalid_data, history.error().describe()});
    return std::move(*history);
}

std::string history_to_json_text(const AcpHistoryFile& history) { return record::to_json_text(history); }

std::expected<fs::path, HistoryError> acp_history_dir() {
    fs::path base;
    // An unset, empty or relative XDG_CONFIG_HOME is passed over, and the search goes on to HOME.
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
    // The length 4 is given explicitly because a view built from the bare literal would end before
    // its NUL, and ids with a NUL byte would pass.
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
    // A refused id can have no stored file, so it reads as empty here, while `write_history`
    // reports it as an error.
    if (!path) return AcpHistoryFile{};
    // O_NOFOLLOW makes the open fail when the file itself is a symbolic link, and O_NONBLOCK keeps
    // it from waiting on a FIFO that has no writer.
    const platform::Fd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR) return AcpHistoryFile{};
        return std::unexpected(io_error(errno));
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        // A signal may interrupt the read before any data arrives; the same read is then tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(io_error(errno));
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    auto history = history_from_json_text(text);
    if (!history) return std::unexpected(std::move(history.error()));
    return std::move(*history);
}

std::expected<void, HistoryError> write_history(const fs::path& dir, std::string_view session_id,
                                                const AcpHistoryFile& history) {
    auto path = history_path(dir, session_id);
    if (!path) return std::unexpected(path.error());
    std::string text = history_to_json_text(history);
    platform::ReplaceFileOptions options;
    // For the id "abc" the prefix is ".abc.json.tmp-".
    options.temporary_prefix = "." + std::string(session_id) + ".json.tmp-";
    if (auto replaced = platform::replace_file(*path, text, options); !replaced)
        return std::unexpected(io_error(replaced.error().error));
    return {};
}

}  // namespace kestrova::acp
