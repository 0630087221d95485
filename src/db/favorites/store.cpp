/*
 * Keeps favorites as files that are loaded, changed in memory and written back whole. add and
 * remove hold the mutex of their file from the read to the end of the write, so that two changes
 * in this process cannot overwrite each other's result. list takes no lock: replacement is atomic,
 * so it meets either the old file or the new one. The free functions do the file work without
 * locking, which leaves that to their caller.
 */
#include "db/favorites/store.hpp"

#include <unicode/uchar.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/replace_file.hpp"
#include "record/api.hpp"
#include "util/os_error.hpp"
#include "util/text_lines.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"

namespace kestrova::db::favorites {

namespace {

// Letters and digits of any script (alphabetic or numeric), "-" and "_".
bool kept_in_file_name(char32_t c) {
    if (c == U'-' || c == U'_') return true;
    const auto u = static_cast<UChar32>(c);
    // The alphabetic property is wider than the letter categories and also covers many combining
    // vowel signs, which names in some scripts need.
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(u);
    // Numbers count beyond decimal digits, so a character such as "½" is kept too.
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string replace_failure_text(const platform::ReplaceFileFailure& failure) {
    return util::os_error_text(failure.error);
}

}  // namespace

// An id "a/b c" gives "abc.ndjson". Path separators and dots are dropped with the rest, so the
// result is a single name directly inside the folder.
std::filesystem::path favorites_path(const std::filesystem::path& folder, std::string_view connection_id) {
    std::string stem;
    for (std::size_t i = 0; i < connection_id.size();) {
        const auto c = utf8::decode(connection_id, i);
        if (c.valid && kept_in_file_name(c.code_point)) stem.append(connection_id.substr(i, c.length));
        // Advances past invalid sequences as well, which are left out of the name; the loop ends
        // only because each step has a length above zero.
        i += c.length;
    }
    return folder / (stem + ".ndjson");
}

std::expected<std::vector<FavoriteEntry>, DbError> read_favorites(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // Tested before `error`, because status may set that too for a missing file, and a connection
    // without favorites is no failure.
    if (status.type() == std::filesystem::file_type::not_found) return std::vector<FavoriteEntry>{};
    // Anything else that hides the file must not let a change start from an empty list.
    if (error) return std::unexpected(DbError::io_text(error.message()));
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(DbError::io_text(util::os_error_text(errno)));
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return std::unexpected(DbError::io_text(util::os_error_text(errno)));
    const std::string content = std::move(buffer).str();
    // Checks the whole content before any line is parsed, so a single bad byte fails the read and
    // no partial list comes back.
    if (!utf8::is_valid(content)) return std::unexpected(DbError::io_text("stream did not contain valid UTF-8"));
    std::vector<FavoriteEntry> entries;
    for (auto line : util::text_lines(content)) {
        const auto trimmed = text::trim_white_space(line);
        if (trimmed.empty()) continue;
        if (auto entry = record::from_text<FavoriteEntry>(trimmed)) entries.push_back(std::move(*entry));
    }
    return entries;
}

std::expected<void, DbError> write_favorites(const std::filesystem::path& path,
                                             const std::vector<FavoriteEntry>& entries) {
    std::error_code error;
    // A folder that already exists is not an error here.
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(DbError::io_text(error.message()));
    std::string content;
    for (const auto& entry : entries) {
        content += record::to_json_text(entry);
        content += '\n';
    }
    platform::ReplaceFileOptions options;
    // For "abc.ndjson" the prefix is "abc.ndjson.tmp-", which shows the file that a temporary one
    // belongs to.
    options.temporary_prefix = path.filename().string() + ".tmp-";
    if (auto replaced = platform::replace_file(path, content, options); !replaced)
        return std::unexpected(DbError::io_text(replace_failure_text(replaced.error())));
    return {};
}

// With 1001 entries of which 3 are pinned, room is 997 and skip is 998 - 997 = 1, so the oldest
// unpinned entry goes. At or below the cap the order stays as it was; above it the pinned entries
// move to the front.
std::vector<FavoriteEntry> apply_cap(std::vector<FavoriteEntry> entries) {
    if (entries.size() <= favorites_cap) return entries;
    std::vector<FavoriteEntry> pinned;
    std::vector<FavoriteEntry> unpinned;
    // An absent `pinned` compares unequal to true and counts as unpinned.
    for (auto& entry : entries) (entry.pinned == true ? pinned : unpinned).push_back(std::move(entry));
    // The sizes are unsigned, so the comparison comes first; with more pinned entries than the cap
    // the subtraction would wrap to a huge room.
    const std::size_t room = pinned.size() >= favorites_cap ? 0 : favorites_cap - pinned.size();
    const std::size_t skip = unpinned.size() > room ? unpinned.size() - room : 0;
    // add appends at the back, so the oldest entries are at the front and skipping starts there.
    for (std::size_t i = skip; i < unpinned.size(); ++i) pinned.push_back(std::move(unpinned[i]));
    return pinned;
}

FavoritesStore::FavoritesStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

// Hands out one mutex per path text, so ids that reduce to the same file name share it.
// locks_mutex_ is held for the map lookup only, and work on one file does not hold up another.
std::shared_ptr<std::mutex> FavoritesStore::lock_for(const std::filesystem::path& path) {
    std::lock_guard guard(locks_mutex_);
    auto& lock = locks_[path.string()];
    if (!lock) lock = std::make_shared<std::mutex>();
    return lock;
}

std::expected<std::vector<FavoriteEntry>, DbError> FavoritesStore::list(std::string_view connection_id) {
    auto entries = read_favorites(favorites_path(folder_, connection_id));
    if (!entries) return std::unexpected(DbError::io_text("read: " + entries.error().text));
    return entries;
}

std::expected<void, DbError> FavoritesStore::add(std::string_view connection_id, const FavoriteEntry& entry) {
    const auto path = favorites_path(folder_, connection_id);
    auto lock = lock_for(path);
    // Taken before the read: an add that read earlier could write back a list without another
    // thread's entry.
    std::lock_guard guard(*lock);
    auto entries = read_favorites(path);
    if (!entries) return std::unexpected(DbError::io_text("read: " + entries.error().text));
    entries->push_back(entry);
    if (auto written = write_favorites(path, apply_cap(std::move(*entries))); !written)
        return std::unexpected(DbError::io_text("write: " + written.error().text));
    return {};
}

std::expected<void, DbError> FavoritesStore::remove(std::string_view connection_id, std::string_view entry_id) {
    const auto path = favorites_path(folder_, connection_id);
    auto lock = lock_for(path);
    std::lock_guard guard(*lock);
    auto entries = read_favorites(path);
    if (!entries) return std::unexpected(DbError::io_text("read: " + entries.error().text));
    // Unlike add, no cap is applied, so the remaining entries keep their order.
    std::erase_if(*entries, [&](const FavoriteEntry& entry) { return entry.id == entry_id; });
    if (auto written = write_favorites(path, *entries); !written)
        return std::unexpected(DbError::io_text("write: " + written.error().text));
    return {};
}

}  // namespace kestrova::db::favorites
