/*
 * Builds a ZIP archive in a growing libzip memory buffer and hands it back as a string. The
 * constructor opens the archive and stores any failure, which add and finish then report. add only
 * registers entries; libzip reads and deflates their data when finish closes the archive, so State
 * keeps every content string until then. Calls run add, any number of times, then finish once,
 * since finish gives up the archive handle.
 */
#include "documents/zip_writer.hpp"

#include <zip.h>

#include <chrono>
#include <deque>

namespace kestrova::documents {
namespace {

struct DosTime {
    std::uint16_t time = 0;
    std::uint16_t date = (1 << 5) | 1;  // 1980-01-01 00:00:00
};

// The stamp is in UTC. Hours, minutes and halved seconds are packed into one word, and years since
// 1980, month and day into the other: 2024-03-05 13:45:30 gives time 28079 and date 22629. An odd
// second is rounded down.
DosTime dos_now() {
    const auto now = std::chrono::system_clock::now();
    const auto day = std::chrono::floor<std::chrono::days>(now);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::seconds>(now - day)};
    const int year = static_cast<int>(ymd.year());
    // The year has seven bits, so 1980 + 127 = 2107 is the last that fits; others get the default
    // stamp.
    if (year < 1980 || year > 2107) return {};
    return DosTime{
        static_cast<std::uint16_t>((hms.hours().count() << 11) | (hms.minutes().count() << 5) |
                                   (hms.seconds().count() / 2)),
        static_cast<std::uint16_t>(((year - 1980) << 9) | (static_cast<unsigned>(ymd.month()) << 5) |
                                   static_cast<unsigned>(ymd.day())),
    };
}

// Must run before zip_error_fini, which releases the text.
DocxError zip_error(zip_error_t* error) { return DocxError{DocxError::Kind::zip, zip_error_strerror(error)}; }

}  // namespace

struct ZipWriter::State {
    zip_source_t* buffer = nullptr;  // the archive's bytes, kept past zip_close
    zip_t* archive = nullptr;
    // A deque leaves earlier elements in place as it grows; a vector could move short strings and
    // leave libzip with stale pointers.
    std::deque<std::string> contents;  // entry data must outlive zip_close
    DosTime stamp = dos_now();
    std::optional<DocxError> open_error;
};

ZipWriter::ZipWriter() : state_(std::make_unique<State>()) {
    zip_error_t error;
    zip_error_init(&error);
    state_->buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (state_->buffer) {
        // The opened archive takes over one reference and drops it when closed; this extra one
        // keeps the buffer readable in finish.
        zip_source_keep(state_->buffer);
        state_->archive = zip_open_from_source(state_->buffer, ZIP_TRUNCATE, &error);
    }
    if (!state_->archive) state_->open_error = zip_error(&error);
    zip_error_fini(&error);
}

ZipWriter::~ZipWriter() {
    // Still set only when finish did not close the archive; the entries are then dropped
    // unwritten.
    if (state_->archive) zip_discard(state_->archive);
    if (state_->buffer) zip_source_free(state_->buffer);
}

std::expected<void, DocxError> ZipWriter::add(std::string_view name, std::string content) {
    if (state_->open_error) return std::unexpected(*state_->open_error);
    const std::string& data = state_->contents.emplace_back(std::move(content));
    zip_source_t* source = zip_source_buffer(state_->archive, data.data(), data.size(), 0);
    if (!source) return std::unexpected(zip_error(zip_get_error(state_->archive)));
    const std::string entry_name(name);
    const zip_int64_t index = zip_file_add(state_->archive, entry_name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // zip_file_add takes over the source only on success.
        zip_source_free(source);
        return std::unexpected(zip_error(zip_get_error(state_->archive)));
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(state_->archive, entry, ZIP_CM_DEFLATE, 6) < 0 ||
        zip_file_set_dostime(state_->archive, entry, state_->stamp.time, state_->stamp.date, 0) < 0) {
        return std::unexpected(zip_error(zip_get_error(state_->archive)));
    }
    return {};
}

std::expected<std::string, DocxError> ZipWriter::finish() {
    if (state_->open_error) return std::unexpected(*state_->open_error);
    if (zip_close(state_->archive) < 0) return std::unexpected(zip_error(zip_get_error(state_->archive)));
    // zip_close has freed the handle, so the destructor must not discard it again.
    state_->archive = nullptr;

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(state_->buffer, &stat) < 0 || zip_source_open(state_->buffer) < 0) {
        return std::unexpected(zip_error(zip_source_error(state_->buffer)));
    }
    std::string bytes(stat.size, '\0');
    const zip_int64_t read = zip_source_read(state_->buffer, bytes.data(), bytes.size());
    // Closed before the result is judged, so both outcomes leave the source closed.
    zip_source_close(state_->buffer);
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) {
        return std::unexpected(DocxError{DocxError::Kind::io, "short read of the archive buffer"});
    }
    return bytes;
}

}  // namespace kestrova::documents
