/*
 * Keeps a log of executed queries in one file per connection and serves it back newest first. A
 * finished line is appended on the blocking pool under that file's lock, and the same locked step
 * shortens the file once it has grown past both a byte and a line limit. Clearing takes the same
 * lock. Reading loads the whole file, walks it backwards and filters it by text. The path of a
 * file comes from the connection id with unsuitable characters dropped, so writers and readers
 * must both go through history_path to meet at the same file.
 */
#include "routes/db/history.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <charconv>
#include <map>
#include <memory>
#include <mutex>

#include "files/regular_file.hpp"
#include "platform/config_dir.hpp"
#include "platform/fd.hpp"
#include "platform/replace_file.hpp"
#include "platform/time.hpp"
#include "record/api.hpp"
#include "record/document.hpp"
#include "routes/db/answers.hpp"
#include "routes/query_params.hpp"
#include "util/blocking_pool.hpp"
#include "util/logger.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"

namespace kestrova::routes::db::query {

namespace {

using Json = nlohmann::ordered_json;
using kestrova::db::DbError;

constexpr std::size_t default_limit = 200;
// Larger limits are cut down to this, not refused.
constexpr std::size_t max_limit = 10'000;

// Accepts letters of any script and every kind of number, not just ASCII: "é", "7" and "²" all
// pass, while "." and "/" do not.
bool is_alphanumeric(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(cp);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

DbError io_error(int error) { return DbError::io(std::error_code(error, std::system_category())); }

DbError not_utf8() { return {DbError::Kind::io, "stream did not contain valid UTF-8"}; }

// One lock per history file, so that a trim's rewrite never drops a line
// appended meanwhile. Files are few (one per connection), so locks stay.
std::shared_ptr<std::mutex> file_lock(const std::filesystem::path& path) {
    // Guards only the map and is released on return; the caller then locks the returned mutex.
    // Work on one file therefore does not hold up another.
    static std::mutex registry_mutex;
    static std::map<std::string, std::shared_ptr<std::mutex>> locks;
    std::lock_guard guard(registry_mutex);
    // Indexing creates an empty pointer for a new path, which is filled just below. The key is the
    // path's text, so one file must be named by the same spelling everywhere to share a lock.
    auto& lock = locks[path.string()];
    if (!lock) lock = std::make_shared<std::mutex>();
    return lock;
}

std::expected<void, DbError> write_line(const std::filesystem::path& path, std::string_view line) {
    // O_APPEND puts each write at the file's current end. The mode given here applies only when
    // the file is created, hence the separate fchmod for one that exists.
    platform::Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(io_error(errno));
    ::fchmod(fd.get(), 0600);  // also a file an earlier version left readable
    // Cleared so that the test after a failed write can tell a system error from a write that
    // stopped short without setting errno.
    errno = 0;
    if (platform::write_all(fd.get(), line)) return {};
    if (errno != 0) return std::unexpected(io_error(errno));
    return std::unexpected(DbError{DbError::Kind::io, "failed to write whole buffer"});
}

// Lines end at "\n" (a "\r" before it is not part of the line); text after
// the last "\n" is a last line, nothing after it is none.
std::vector<std::string> split_lines(std::string_view text) {
    // For example, "a\r\nb\n" gives "a" and "b", and "a\n\nb" gives "a", an empty line and "b".
    // Empty text gives no lines.
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::expected<std::string, DbError> read_text(const std::filesystem::path& path) {
    auto bytes = files::read_regular_file(path);
    if (!bytes) return std::unexpected(DbError::io(bytes.error()));
    // The file is checked as a whole, so one invalid byte makes the read fail instead of losing a
    // single record.
    if (!utf8::is_valid(*bytes)) return std::unexpected(not_utf8());
    return std::move(*bytes);
}

// The caller must hold the file's lock, because the file is read and then replaced; a line
// appended between the two would be lost. The size test comes first, so an ordinary append does
// not have to read the file.
std::expected<void, DbError> trim_if_large(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // A size that cannot be read also means no trim: the line is already written, and a later
    // append tries again.
    if (ec || size <= history_trim_bytes) return {};
    auto text = read_text(path);
    if (!text) return std::unexpected(text.error());
    const auto lines = split_lines(*text);
    if (lines.size() <= history_trim_lines) return {};
    std::string kept;
    kept.reserve(text->size());
    // Dropping more than the excess keeps the next trims rare: 10,001 lines become 9,001, so about
    // a thousand more appends fit before the line limit is passed again.
    for (std::size_t i = history_trim_drop; i < lines.size(); ++i) {
        if (i > history_trim_drop) kept += '\n';
        kept += lines[i];
    }
    // The final line feed makes the next append start a line of its own.
    kept += '\n';
    auto replaced = platform::replace_file(path, kept, {.mode = 0600, .temporary_prefix = {}});
    if (!replaced) return std::unexpected(io_error(replaced.error().error));
    return {};
}

// A non-negative decimal `limit`; refused like the framework's query reader does.
std::expected<std::optional<std::uint64_t>, http::Response> optional_count(const QueryRecord& query,
                                                                           std::string_view key) {
    const auto value = query.text(key);
    if (!value) return std::nullopt;
    // Parsing into an unsigned type refuses signs, so "-1" fails as an invalid digit, as does
    // "12a", where parsing stops before the "a". A value beyond 64 bits, such as
    // 99999999999999999999, gets the other message. An absent key is no error and leaves the
    // choice of a default to the caller.
    std::uint64_t number = 0;
    const char* end = value->data() + value->size();
    const auto [stop, error] = std::from_chars(value->data(), end, number);
    if (error == std::errc::result_out_of_range)
        return std::unexpected(query_rejection(std::string(key) + ": number too large to fit in target type"));
    if (value->empty() || stop != end || error != std::errc())
        return std::unexpected(query_rejection(std::string(key) + ": invalid digit found in string"));
    return number;
}

std::filesystem::path path_of(const http::Request& req) {
    return history_path(history_folder(), req.param("id").value_or(""));
}

}  // namespace

std::string history_line(const HistoryEntry& entry) {
    using namespace std::chrono;
    const auto since = entry.ts.time_since_epoch();
    // Rounding down, not towards zero, keeps the remainder between 0 and 999,999,999 nanoseconds,
    // as the formatter's second argument needs. Params that are not an array are recorded as an
    // empty one.
    const auto seconds = floor<std::chrono::seconds>(since);
    QueryHistoryLine line{
        platform::nanos_to_rfc3339(static_cast<std::uint64_t>(std::max<std::int64_t>(seconds.count(), 0)),
                                   static_cast<std::uint32_t>(duration_cast<nanoseconds>(since - seconds).count())),
        entry.sql,
        entry.params.is_array() ? entry.params : Json::array(),
        entry.rowCount,
        entry.durationMs,
        entry.error};
    return record::to_json_text(line) + "\n";
}

// Dots and slashes are dropped, so an id cannot lead out of the folder: "../a-1" becomes
// "a-1.ndjson". Invalid UTF-8 is skipped by the length the decoder reports, which also moves the
// loop on.
std::filesystem::path history_path(const std::filesystem::path& folder, std::string_view connection_id) {
    std::string safe;
    for (std::size_t i = 0; i < connection_id.size();) {
        const auto [c, length, valid] = utf8::decode(connection_id, i);
        if (valid && (c == U'-' || c == U'_' || is_alphanumeric(c))) safe += connection_id.substr(i, length);
        i += length;
    }
    return folder / (safe + ".ndjson");
}

std::filesystem::path history_folder() { return platform::config_dir() / "db-history"; }

std::expected<void, DbError> append_history_blocking(const std::filesystem::path& path, std::string_view line) {
    if (auto made = platform::create_private_dir(path.parent_path()); !made)
        return std::unexpected(DbError::io(made.error()));
    auto lock = file_lock(path);
    // Held over both the write and the trim, so no other append or clear of this file comes
    // between them.
    std::lock_guard guard(*lock);
    if (auto written = write_line(path, line); !written) return written;
    return trim_if_large(path);
}

std::expected<std::vector<std::string>, DbError> read_history_blocking(const std::filesystem::path& path) {
    std::error_code ec;
    // Only a clear "does not exist" counts as an empty history. If the test itself fails, the read
    // below is tried and reports its own error.
    if (!std::filesystem::exists(path, ec) && !ec) return std::vector<std::string>{};
    auto text = read_text(path);
    if (!text) return std::unexpected(text.error());
    return split_lines(*text);
}

std::expected<void, DbError> clear_history_blocking(const std::filesystem::path& path) {
    // Taken so that a trim in progress cannot bring the cleared records back.
    auto lock = file_lock(path);
    std::lock_guard guard(*lock);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(io_error(errno));
    return {};
}

// Both arguments are taken by value, since the lambda refers to them while this coroutine is
// suspended.
Task<void> append_history(std::string connection_id, std::string line) {
    const auto path = history_path(history_folder(), connection_id);
    auto appended = co_await util::run_blocking([&]() noexcept { return append_history_blocking(path, line); });
    if (!appended)
        logging::get("kestrova::db::history")
            ->debug("history append for {} failed: {}", connection_id, appended.error().display());
}

Task<http::Response> get_query_history(const DbContext&, http::Request& req) {
    auto query = QueryRecord::read(req.query, {"q", "limit"});
    if (!query) co_return std::move(query.error());
    auto limit = optional_count(*query, "limit");
    if (!limit) co_return std::move(limit.error());
    // A missing limit becomes 200, 50,000 becomes 10,000, and 0 stays 0 and gives an empty list.
    const std::size_t wanted = std::min<std::uint64_t>(limit->value_or(default_limit), max_limit);
    const std::string needle = text::to_lower(query->text("q").value_or(""));
    const auto path = path_of(req);
    auto lines = co_await util::run_blocking([&]() noexcept { return read_history_blocking(path); });
    if (!lines) co_return http::error(500, lines.error().display());

    QueryHistoryAnswer answer;
    auto& entries = answer.entries;
    // Records are stored oldest first, so walking backwards gives the newest first and can stop as
    // soon as enough are found. Only accepted records count towards the limit; skipped lines do
    // not.
    for (auto line = lines->rbegin(); line != lines->rend() && entries.size() < wanted; ++line) {
        auto value = record::parse_document(*line);
        // A line that does not parse is passed over, so one damaged record does not hide the rest.
        if (!value) continue;
        if (!needle.empty()) {
            // A value that is not an object is given the end iterator, so the test below skips it
            // along with records without a text "sql". With an empty search text this block is not
            // entered and such values are returned too.
            const auto sql = value->is_object() ? value->find("sql") : value->end();
            if (sql == value->end() || !sql->is_string()) continue;
            if (text::to_lower(sql->get_ref<const std::string&>()).find(needle) == std::string::npos) continue;
        }
        entries.push_back(std::move(*value));
    }
    co_return http::json_text(200, record::to_json_text(answer));
}

Task<http::Response> clear_query_history(const DbContext&, http::Request& req) {
    const auto path = path_of(req);
    auto cleared = co_await util::run_blocking([&]() noexcept { return clear_history_blocking(path); });
    if (!cleared) co_return http::error(500, cleared.error().display());
    co_return http::empty(204);
}

}  // namespace kestrova::routes::db::query
