/*
 * Renders one claw request and its answer as a Markdown record with a YAML header, and writes it
 * to a folder without replacing an existing file. history_text() builds the content, with
 * yaml_quoted() and local_rfc3339() for the header values. local_file_stem() gives names that sort
 * by local time, slugify() gives names that are fit for paths, and write_history_file() finds a
 * free name and publishes the file under it.
 */
#include "claws/history.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <ctime>
#include <system_error>

#include <unicode/uchar.h>

#include "platform/fd.hpp"
#include "platform/time.hpp"
#include "util/os_error.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace kestrova::claws {

namespace fs = std::filesystem;

namespace {

// Takes letters and numbers of all scripts, including letter-like and other numerals such as Roman
// numeral signs and fractions, not just ASCII.
bool is_alphanumeric(char32_t c) {
    auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    auto type = u_charType(cp);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::tm local_tm(std::chrono::system_clock::time_point when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    // The _r form fills the caller's own struct, so threads do not overwrite each other's result.
    localtime_r(&seconds, &tm);
    return tm;
}

// Gives the shortest of no, 3, 6 or 9 digits that loses nothing: 250 ms gives ".250" and 1500
// microseconds give ".001500".
std::string fraction(std::chrono::system_clock::time_point when) {
    auto since = when.time_since_epoch();
    // floor rounds towards the past, so the rest is not negative even before 1970: -0.25 s has
    // floor -1 s and leaves 0.75 s.
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since -
                                                                      std::chrono::floor<std::chrono::seconds>(since))
                     .count();
    if (nanos == 0) return "";
    if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
    if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
    return fmt::format(".{:09}", nanos);
}

}  // namespace

// Runs of other characters become one dash between words, and none at either end: " My Claw, v2!"
// gives "my-claw-v2". A name without letters, digits or underscores gives an empty text, which the
// caller must expect.
std::string slugify(std::string_view name) {
    std::string lower = text::to_lower(name);
    std::string out;
    bool dash = false;
    for (std::size_t i = 0; i < lower.size();) {
        auto decoded = utf8::decode(lower, i);
        if (decoded.valid && (decoded.code_point == U'_' || is_alphanumeric(decoded.code_point))) {
            // The dash is written only once a further kept character arrives, which is what drops
            // trailing ones; the test on out drops leading ones.
            if (dash && !out.empty()) out += '-';
            dash = false;
            out.append(lower, i, decoded.length);
        } else {
            dash = true;
        }
        i += decoded.length;
    }
    return out;
}

std::string yaml_quoted(std::string_view text) {
    std::string out = "\"";
    // Bytes are read as unsigned, so those of multi-byte UTF-8 characters are above 0x7f and pass
    // through unchanged.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Other control characters become two-digit hex escapes, so byte 0x1b is written as
            // \x1b and cannot break the quoted line.
            if (c < 0x20 || c == 0x7f)
                out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
            else
                out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

std::string local_rfc3339(std::chrono::system_clock::time_point when) {
    std::tm tm = local_tm(when);
    long offset_minutes = tm.tm_gmtoff / 60;
    // The sign is split off first because division and remainder of a negative number would both
    // be negative. An offset of -210 minutes gives '-', then 210 / 60 = 3 and 210 % 60 = 30, so
    // "-03:30".
    char sign = offset_minutes < 0 ? '-' : '+';
    if (offset_minutes < 0) offset_minutes = -offset_minutes;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction(when), sign, offset_minutes / 60,
                       offset_minutes % 60);
}

// Has a resolution of one second, so two records can get the same stem; write_history_file() tells
// them apart by a suffix. Colons are avoided, unlike in the RFC 3339 form.
std::string local_file_stem(std::chrono::system_clock::time_point when) {
    std::tm tm = local_tm(when);
    return fmt::format("{:04}-{:02}-{:02}-{:02}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

std::string history_text(const HistoryRecord& record, std::chrono::system_clock::time_point written) {
    std::string written_text = local_rfc3339(written);
    std::string created_text = platform::millis_to_rfc3339(record.created_at);
    // A creation time that yields no text falls back to the time of writing, so the User comment
    // is not left empty.
    if (created_text.empty()) created_text = written_text;
    std::string out;
    out += "---\n";
    out += "claw: " + yaml_quoted(record.claw_name) + "\n";
    out += "source: " + yaml_quoted(record.source) + "\n";
    out += "timestamp: " + yaml_quoted(written_text) + "\n";
    out += "duration_ms: " + std::to_string(record.duration_ms) + "\n";
    out += std::string("success: ") + (record.success ? "true" : "false") + "\n";
    out += "request_id: " + yaml_quoted(record.request_id) + "\n";
    out += "---\n\n## User\n<!-- " + created_text + " -->\n\n";
    // Payload and response go in as they are, without escaping; only the values in the header
    // above need quoting.
    out += record.payload;
    out += record.success ? "\n\n## Assistant\n" : "\n\n## Assistant (Error)\n";
    out += "<!-- " + written_text + " -->\n\n";
    out += record.response;
    out += "\n";
    return out;
}

std::expected<fs::path, ClawError> write_history_file(const fs::path& folder, const std::string& stem,
                                                      std::string_view text) {
    auto write_failure = [](const fs::path& file, const std::string& reason) {
        return std::unexpected(ClawError{ClawError::Kind::history_write, file.string() + ": " + reason});
    };
    std::error_code ec;
    // A folder that already exists is not an error, so this can run before each write.
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ClawError{ClawError::Kind::history_dir, folder.string() + ": " + ec.message()});
    // Written whole under a hidden name, then linked to its own name, which
    // fails rather than replaces: readers never see half a record.
    fs::path temporary = folder / (".tmp-" + util::uuid_v4());
    {
        // O_EXCL insists on creating the file, so a leftover or a link of the same name is not
        // written through.
        platform::Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!fd || !platform::write_all(fd.get(), text)) {
            // errno is read before the removal, which may change it. The error then names the
            // intended file, as the temporary name would mean nothing to the user.
            std::string reason = util::os_error_text(errno);
            fs::remove(temporary, ec);
            return write_failure(folder / (stem + ".md"), reason);
        }
    }
    // Tries stem.md, then stem-1.md, stem-2.md and so on until a name is free. Linking tests and
    // takes the name in one step, so two writers cannot both get it.
    for (int suffix = 0;; ++suffix) {
        fs::path file = folder / (suffix == 0 ? stem + ".md" : stem + "-" + std::to_string(suffix) + ".md");
        if (::link(temporary.c_str(), file.c_str()) == 0) {
            // Both names point to the same file, so removing the temporary one leaves the record
            // in place. The result of the removal is ignored, since the record is already
            // published.
            fs::remove(temporary, ec);
            return file;
        }
        // Only a taken name is worth another try; other errors would come back for each suffix and
        // loop without end.
        if (errno == EEXIST) continue;
        std::string reason = util::os_error_text(errno);
        fs::remove(temporary, ec);
        return write_failure(file, reason);
    }
}

}  // namespace kestrova::claws
