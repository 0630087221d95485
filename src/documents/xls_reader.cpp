#include <fcntl.h>
#include <freexl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <optional>

#include "documents/workbook.hpp"
#include "platform/fd.hpp"
#include "platform/temp_folder.hpp"

namespace kestrova::documents {
namespace {

constexpr std::string_view compound_file_signature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// Days from the civil date to 1970-01-01 (proleptic Gregorian calendar).
std::int64_t days_from_civil(int year, unsigned month, unsigned day) {
    using namespace std::chrono;
    return sys_days(std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day))
        .time_since_epoch()
        .count();
}

bool read_number(std::string_view text, std::size_t from, std::size_t length, int& out) {
    if (from + length > text.size()) return false;
    auto parsed = std::from_chars(text.data() + from, text.data() + from + length, out);
    return parsed.ec == std::errc() && parsed.ptr == text.data() + from + length;
}

// The reader hands dates and times over as text; the conversion writes them as
// the serial number the workbook stores (days since its epoch, the time as the
// fraction).
std::optional<double> serial_number(std::string_view text, bool epoch_1904) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    double days = 0;
    std::size_t time_at = 0;
    if (text.size() >= 10 && text[4] == '-') {
        if (!read_number(text, 0, 4, year) || !read_number(text, 5, 2, month) || !read_number(text, 8, 2, day)) {
            return std::nullopt;
        }
        const std::int64_t date = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
        if (epoch_1904) {
            days = static_cast<double>(date - days_from_civil(1904, 1, 1));
        } else {
            // The 1900 system counts a 29 February 1900 that never was.
            const bool before_march_1900 = date < days_from_civil(1900, 3, 1);
            days = static_cast<double>(date - days_from_civil(1899, 12, before_march_1900 ? 31 : 30));
        }
        time_at = 11;
        if (text.size() <= time_at) return days;
    }
    if (!read_number(text, time_at, 2, hour) || !read_number(text, time_at + 3, 2, minute) ||
        !read_number(text, time_at + 6, 2, second)) {
        return std::nullopt;
    }
    return days + (hour * 3600 + minute * 60 + second) / 86400.0;
}

class XlsWorkbook final : public WorkbookReader {
public:
    // The file stays in `folder` for as long as the reader may look at it.
    XlsWorkbook(std::unique_ptr<platform::TempFolder> folder, const void* handle)
        : folder_(std::move(folder)), handle_(handle) {
        unsigned int count = 0;
        freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count);
        unsigned int mode = FREEXL_BIFF_DATEMODE_1900;
        freexl_get_info(handle_, FREEXL_BIFF_DATEMODE, &mode);
        epoch_1904_ = mode == FREEXL_BIFF_DATEMODE_1904;
        for (unsigned int i = 0; i < count && i <= 0xFFFF; ++i) {
            const char* name = nullptr;
            freexl_get_worksheet_name(handle_, static_cast<unsigned short>(i), &name);
            names_.emplace_back(name ? name : "");
        }
    }
    ~XlsWorkbook() override { freexl_close(handle_); }
    XlsWorkbook(const XlsWorkbook&) = delete;
    XlsWorkbook& operator=(const XlsWorkbook&) = delete;

    const std::vector<std::string>& sheet_names() const override { return names_; }

    std::expected<std::vector<SheetCell>, std::string> read_sheet(std::size_t index) override {
        if (int rc = freexl_select_active_worksheet(handle_, static_cast<unsigned short>(index)); rc != FREEXL_OK) {
            return std::unexpected("cannot select worksheet '" + names_[index] + "' (freexl error " +
                                   std::to_string(rc) + ")");
        }
        unsigned int rows = 0;
        unsigned short columns = 0;
        freexl_worksheet_dimensions(handle_, &rows, &columns);
        std::vector<SheetCell> cells;
        for (unsigned int row = 0; row < rows; ++row) {
            for (unsigned short column = 0; column < columns; ++column) {
                FreeXL_CellValue value;
                if (int rc = freexl_get_cell_value(handle_, row, column, &value); rc != FREEXL_OK) {
                    return std::unexpected("cannot read a cell of '" + names_[index] + "' (freexl error " +
                                           std::to_string(rc) + ")");
                }
                if (auto text = cell_text(value)) cells.push_back({row, column, std::move(*text)});
            }
        }
        return cells;
    }

private:
    std::optional<std::string> cell_text(const FreeXL_CellValue& value) const {
        switch (value.type) {
        case FREEXL_CELL_INT: return std::to_string(value.value.int_value);
        case FREEXL_CELL_DOUBLE: return float_text(value.value.double_value);
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT: return std::string(value.value.text_value ? value.value.text_value : "");
        case FREEXL_CELL_DATE:
        case FREEXL_CELL_DATETIME:
        case FREEXL_CELL_TIME: {
            const std::string_view text = value.value.text_value ? value.value.text_value : "";
            if (auto serial = serial_number(text, epoch_1904_)) return float_text(*serial);
            return std::string(text);
        }
        }
        return std::nullopt;
    }

    std::unique_ptr<platform::TempFolder> folder_;
    const void* handle_;
    bool epoch_1904_ = false;
    std::vector<std::string> names_;
};

}  // namespace

std::unique_ptr<WorkbookReader> open_xls(std::string_view data) {
    if (!data.starts_with(compound_file_signature)) return nullptr;
    // The reader opens files only: the bytes go to a private temporary file.
    auto folder = std::make_unique<platform::TempFolder>("kestrova-xls-");
    if (folder->path().empty()) return nullptr;
    const std::string path = (folder->path() / "workbook.xls").string();
    {
        platform::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd) return nullptr;
        for (std::size_t written = 0; written < data.size();) {
            const ssize_t n = ::write(fd.get(), data.data() + written, data.size() - written);
            if (n <= 0) return nullptr;
            written += static_cast<std::size_t>(n);
        }
    }
    const void* handle = nullptr;
    if (freexl_open(path.c_str(), &handle) != FREEXL_OK) {
        if (handle) freexl_close(handle);
        return nullptr;
    }
    return std::make_unique<XlsWorkbook>(std::move(folder), handle);
}

}  // namespace kestrova::documents
