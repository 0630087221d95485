/*
 * Stores, lists and deletes sound files in the folder that platform::sounds_dir() names. An upload
 * finds its multipart part, reads it under the size limit, checks the extension of the declared
 * name and writes under a cleaned form of that name. Scanning, writing and unlinking run through
 * util::run_blocking, and the handlers turn the errno values they return into plain text answers.
 */
#include "routes/settings/sounds.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <unicode/uchar.h>

#include "http/multipart.hpp"
#include "platform/config_dir.hpp"
#include "platform/dir_handle.hpp"
#include "platform/fd.hpp"
#include "record/api.hpp"
#include "routes/settings/answers.hpp"
#include "sound/playback.hpp"
#include "util/blocking_pool.hpp"
#include "util/os_error.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"

namespace kestrova::routes::settings {

namespace {

// Letters and digits of any script: the Alphabetic property or a number category.
bool is_alphanumeric(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    auto category = u_charType(c);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// Only ASCII capitals of the name are folded, so "Ding.WAV" matches; the suffixes passed in must
// therefore be lower case.
bool ends_with_sound_suffix(std::string_view name) {
    auto ends_with = [&](std::string_view suffix) {
        // Keeps the subtraction below from wrapping around when the name is shorter than the
        // suffix.
        if (name.size() < suffix.size()) return false;
        auto tail = name.substr(name.size() - suffix.size());
        return std::equal(tail.begin(), tail.end(), suffix.begin(),
                          [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a + 32) : a) == b; });
    };
    return ends_with(".wav") || ends_with(".mp3");
}

http::Response os_failure(int err) { return http::text(500, util::os_error_text(err)); }

// Creates the file for its owner only, or truncates one that already has this name. The error
// value is an errno.
std::expected<void, int> write_sound_file(const std::filesystem::path& file, std::string_view bytes) {
    // A link planted in the sounds folder must not redirect the write.
    platform::Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(errno);
    // Falls back to EIO when errno is 0, so a failed write is not reported with a success code.
    if (!platform::write_all(fd.get(), bytes)) return std::unexpected(errno != 0 ? errno : EIO);
    // Closed by hand because close can still report a write error, which a destructor could not
    // return. release() gives up ownership first, so the descriptor is not closed twice.
    if (::close(fd.release()) != 0) return std::unexpected(errno);
    return {};
}

std::vector<std::string> scan_sounds_dir(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    platform::DirHandle handle(::opendir(dir.c_str()));
    // A folder that cannot be opened gives an empty list, not an error.
    if (!handle) return names;
    while (auto* entry = ::readdir(handle.get())) {
        std::string_view name = entry->d_name;
        // Names that are not UTF-8 are left out, since the list is sent as JSON text.
        if (name == "." || name == ".." || !utf8::is_valid(name) || !ends_with_sound_suffix(name)) continue;
        names.emplace_back(name);
    }
    // readdir promises no order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// "C:\tmp\Ding.WAV" gives "wav". "ding", "ding." and ".wav" all give an empty string; in the last,
// the leading dot does not start an extension.
std::string sound_extension(std::string_view declared) {
    if (!utf8::is_valid(declared)) return {};
    // The last path component; "/" and "\" both separate, "." components do not count.
    std::string_view component;
    // start may equal the size: after a trailing separator, as in "a/", the last round sees an
    // empty piece, keeps "a" and stops.
    for (std::size_t start = 0; start <= declared.size();) {
        auto end = declared.find_first_of("/\\", start);
        auto piece = declared.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!piece.empty() && piece != ".") component = piece;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    auto dot = component.rfind('.');
    if (component == ".." || dot == std::string_view::npos || dot == 0) return {};
    return text::to_lower(component.substr(dot + 1));
}

// Works on the whole declared name, path included, so "a/my song.wav" becomes "a_my_song.wav" and
// no separator is left in the result.
std::string stored_sound_name(std::string_view declared) {
    std::string out;
    for (std::size_t i = 0; i < declared.size();) {
        const auto c = utf8::decode(declared, i);
        if (c.valid &&
            (is_alphanumeric(c.code_point) || c.code_point == '-' || c.code_point == '_' || c.code_point == '.'))
            out.append(declared.substr(i, c.length));
        else
            out.push_back('_');
        // Steps by the decoded length, so a replaced character of several bytes yields one "_" and
        // not one for each byte.
        i += c.length;
    }
    return out;
}

Task<http::Response> upload_notification_sound(http::Request& req) {
    auto reader = http::MultipartReader::open(req);
    if (!reader) co_return std::move(reader.error());
    std::optional<http::MultipartPart> part;
    // Parts ahead of "file" are skipped. An empty result without an error means the parts have run
    // out.
    for (;;) {
        auto next = co_await reader->next_part();
        if (!next) co_return std::move(next.error());
        if (!*next) co_return http::text(400, "missing 'file' field");
        if ((*next)->name == "file") {
            part = std::move(**next);
            break;
        }
    }
    // A part sent without a file name is stored as "sound.wav".
    const std::string declared = part->file_name.value_or("sound.wav");
    // The result has two layers: the outer one fails when reading fails, the inner one is empty
    // when the part is larger than the limit.
    auto content = co_await reader->read_all(max_sound_bytes);
    if (!content) co_return std::move(content.error());
    if (!*content) co_return http::text(400, "file exceeds 5 MB limit");
    auto extension = sound_extension(declared);
    if (extension != "wav" && extension != "mp3")
        co_return http::text(400, "unsupported format: ." + extension + " (allowed: .wav, .mp3)");

    const std::string stored = stored_sound_name(declared);
    auto dir = platform::sounds_dir();
    if (!dir) co_return http::text(500, "cannot create sounds dir: " + util::os_error_text(dir.error().value()));
    const auto file = *dir / stored;
    // The references stay valid because this coroutine's frame keeps file and content alive until
    // the awaited work is done. The lambda is noexcept, so failures have to come back as values;
    // an exception would end the process.
    auto written = co_await util::run_blocking(
        [&file, &content]() noexcept { return write_sound_file(file, **content); });
    if (!written) co_return os_failure(written.error());
    const StoredSound answer{stored};
    co_return http::json_text(200, record::to_json_text(answer));
}

Task<http::Response> list_notification_sounds() {
    auto dir = platform::sounds_dir();
    if (!dir) co_return os_failure(dir.error().value());
    auto names = co_await util::run_blocking([&dir]() noexcept { return scan_sounds_dir(*dir); });
    co_return http::json_text(200, record::to_json_text(names));
}

Task<http::Response> delete_notification_sound(std::string name) {
    // Has to come before the name is joined to the folder path.
    if (!sound::is_plain_sound_name(name)) co_return http::text(400, "invalid filename");
    auto dir = platform::sounds_dir();
    if (!dir) co_return os_failure(dir.error().value());
    const auto file = *dir / name;
    struct stat st {};
    // Every stat failure is answered as 404, not only a missing file.
    if (::stat(file.c_str(), &st) != 0) co_return http::text(404, "sound not found");
    auto removed = co_await util::run_blocking([&file]() noexcept -> std::expected<void, int> {
        // errno belongs to the thread, so it is read here on the thread that ran unlink and
        // carried back as a value.
        if (::unlink(file.c_str()) != 0) return std::unexpected(errno);
        return {};
    });
    if (!removed) co_return os_failure(removed.error());
    co_return http::empty(204);
}

}  // namespace kestrova::routes::settings
