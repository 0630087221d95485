#include <cstring>

#include "documents/package_parts.hpp"
#include "documents/workbook.hpp"
#include "documents/zip_archive.hpp"
#include "util/utf8.hpp"

// The binary workbook: parts are streams of records, each a variable-length
// type and size followed by its payload.
namespace kestrova::documents {
// Apart from the other workbook readers, which name their records alike.
namespace biff12 {
namespace {

enum Record : std::uint32_t {
    row_header = 0x0000,
    cell_blank = 0x0001,
    cell_rk = 0x0002,
    cell_error = 0x0003,
    cell_bool = 0x0004,
    cell_real = 0x0005,
    cell_string = 0x0006,
    cell_shared_string = 0x0007,
    formula_string = 0x0008,
    formula_number = 0x0009,
    formula_bool = 0x000A,
    formula_error = 0x000B,
    shared_string_item = 0x0013,
    bundle_sheet = 0x009C,
};

class RecordStream {
public:
    explicit RecordStream(std::string_view bytes) : bytes_(bytes) {}

    // The next record; false at the end. `damaged` is set when the stream breaks off.
    bool next(std::uint32_t& type, std::string_view& payload) {
        if (pos_ >= bytes_.size()) return false;
        std::uint32_t size = 0;
        if (!varint(type, 2) || !varint(size, 4) || size > bytes_.size() - pos_) {
            damaged = true;
            return false;
        }
        payload = bytes_.substr(pos_, size);
        pos_ += size;
        return true;
    }

    bool damaged = false;

private:
    bool varint(std::uint32_t& value, int max_bytes) {
        value = 0;
        for (int i = 0; i < max_bytes; ++i) {
            if (pos_ >= bytes_.size()) return false;
            const auto byte = static_cast<unsigned char>(bytes_[pos_++]);
            value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
            if (!(byte & 0x80)) return true;
        }
        return true;
    }

    std::string_view bytes_;
    std::size_t pos_ = 0;
};

// Little-endian fields of a payload, read front to back.
class Fields {
public:
    explicit Fields(std::string_view payload) : payload_(payload) {}

    bool u32(std::uint32_t& value) { return take(&value, 4); }
    bool u8(std::uint8_t& value) { return take(&value, 1); }
    bool f64(double& value) { return take(&value, 8); }
    bool skip(std::size_t n) {
        if (payload_.size() - pos_ < n) return false;
        pos_ += n;
        return true;
    }
    // A count of UTF-16 code units, then the units; written as UTF-8.
    bool wide_string(std::string& out) {
        std::uint32_t units = 0;
        if (!u32(units) || units > (payload_.size() - pos_) / 2) return false;
        out.clear();
        for (std::uint32_t i = 0; i < units; ++i) {
            char32_t unit = read_unit();
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
                const char32_t low = peek_unit();
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    pos_ += 2;
                    ++i;
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                }
            }
            if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;
            utf8::append(out, unit);
        }
        return true;
    }

private:
    bool take(void* out, std::size_t n) {
        if (payload_.size() - pos_ < n) return false;
        std::memcpy(out, payload_.data() + pos_, n);  // the machine is little-endian like the format
        pos_ += n;
        return true;
    }
    char32_t peek_unit() const {
        return static_cast<unsigned char>(payload_[pos_]) | (static_cast<unsigned char>(payload_[pos_ + 1]) << 8);
    }
    char32_t read_unit() {
        const char32_t unit = peek_unit();
        pos_ += 2;
        return unit;
    }

    std::string_view payload_;
    std::size_t pos_ = 0;
};

class XlsbWorkbook final : public WorkbookReader {
public:
    XlsbWorkbook(ZipArchive archive, const SpreadsheetLimits& limits) : archive_(std::move(archive)), limits_(limits) {}

    bool open() {
        auto workbook = archive_.read("xl/workbook.bin", limits_.listing_part_bytes);
        if (!workbook) return false;
        std::map<std::string, std::string> targets;
        if (auto rels = archive_.read("xl/_rels/workbook.bin.rels", limits_.listing_part_bytes)) {
            auto parsed = read_relationships(*rels);
            if (!parsed) return false;
            targets = std::move(*parsed);
        }
        RecordStream records(*workbook);
        std::uint32_t type = 0;
        std::string_view payload;
        while (records.next(type, payload)) {
            if (type != bundle_sheet) continue;
            Fields fields(payload);
            std::string relation, name;
            if (!fields.skip(8) || !fields.wide_string(relation) || !fields.wide_string(name)) return false;
            auto target = targets.find(relation);
            names_.push_back(std::move(name));
            parts_.push_back(target == targets.end() ? std::string() : part_name("xl", target->second));
        }
        return !records.damaged;
    }

    const std::vector<std::string>& sheet_names() const override { return names_; }

    std::expected<std::vector<SheetCell>, DocxError> read_sheet(std::size_t index) override {
        if (parts_[index].empty())
            return std::unexpected(DocxError::plain("worksheet '" + names_[index] + "' has no part"));
        if (!strings_loaded_) {
            if (auto loaded = load_shared_strings(); !loaded) return std::unexpected(DocxError::plain(loaded.error()));
        }
        auto sheet = archive_.read(parts_[index], limits_.part_bytes);
        if (!sheet) return std::unexpected(DocxError::plain(sheet.error().message));
        return sheet_cells(*sheet, parts_[index]);
    }

private:
    std::expected<void, std::string> load_shared_strings() {
        strings_loaded_ = true;
        auto part = archive_.read("xl/sharedStrings.bin", limits_.part_bytes);
        if (!part) {
            if (part.error().kind == ZipReadError::Kind::not_found) return {};
            return std::unexpected(part.error().message);
        }
        RecordStream records(*part);
        std::uint32_t type = 0;
        std::string_view payload;
        while (records.next(type, payload)) {
            if (type != shared_string_item) continue;
            Fields fields(payload);
            std::string text;
            if (!fields.skip(1) || !fields.wide_string(text)) return std::unexpected("damaged shared string");
            strings_.push_back(std::move(text));
        }
        if (records.damaged) return std::unexpected("damaged shared strings part");
        return {};
    }

    std::expected<std::vector<SheetCell>, DocxError> sheet_cells(std::string_view part,
                                                                 const std::string& part_name) const {
        SheetCells cells(limits_);
        RecordStream records(part);
        std::uint32_t type = 0;
        std::string_view payload;
        std::uint32_t row = 0;
        while (records.next(type, payload)) {
            Fields fields(payload);
            if (type == row_header) {
                if (!fields.u32(row)) return std::unexpected(DocxError::plain("damaged row in " + part_name));
                continue;
            }
            if (type < cell_rk || type > formula_error) continue;
            std::uint32_t column = 0;
            if (!fields.u32(column) || !fields.skip(4))
                return std::unexpected(DocxError::plain("damaged cell in " + part_name));
            auto text = value_text(type, fields);
            if (!text) return std::unexpected(DocxError::plain(text.error() + " in " + part_name));
            if (auto added = cells.add({row, column, std::move(*text)}); !added)
                return std::unexpected(std::move(added.error()));
        }
        if (records.damaged) return std::unexpected(DocxError::plain("damaged records in " + part_name));
        return cells.take();
    }

    std::expected<std::string, std::string> value_text(std::uint32_t type, Fields& fields) const {
        std::uint8_t byte = 0;
        std::uint32_t word = 0;
        double number = 0;
        std::string text;
        switch (type) {
        case cell_rk:
            if (fields.u32(word)) return rk_text(word);
            break;
        case cell_error:
        case formula_error:
            if (fields.u8(byte)) return error_code_name(byte);
            break;
        case cell_bool:
        case formula_bool:
            if (fields.u8(byte)) return bool_text(byte != 0);
            break;
        case cell_real:
        case formula_number:
            if (fields.f64(number)) return float_text(number);
            break;
        case cell_string:
        case formula_string:
            if (fields.wide_string(text)) return text;
            break;
        case cell_shared_string:
            if (fields.u32(word)) {
                if (word >= strings_.size()) return std::unexpected("shared string index out of range");
                return strings_[word];
            }
            break;
        }
        return std::unexpected("damaged cell value");
    }

    ZipArchive archive_;
    SpreadsheetLimits limits_;
    std::vector<std::string> names_;
    std::vector<std::string> parts_;
    std::vector<std::string> strings_;
    bool strings_loaded_ = false;
};

}  // namespace
}  // namespace biff12

std::unique_ptr<WorkbookReader> open_xlsb(std::string_view data, const SpreadsheetLimits& limits) {
    auto archive = ZipArchive::open(data);
    if (!archive || !archive->contains("xl/workbook.bin")) return nullptr;
    auto workbook = std::make_unique<biff12::XlsbWorkbook>(std::move(*archive), limits);
    if (!workbook->open()) return nullptr;
    return workbook;
}

}  // namespace kestrova::documents
