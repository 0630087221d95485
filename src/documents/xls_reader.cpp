#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <span>

#include "documents/compound_file.hpp"
#include "documents/workbook.hpp"
#include "util/utf8.hpp"

// The binary workbook of Excel 97 and later (BIFF8), and of Excel 5 and 95
// (BIFF5, 8-bit strings in the workbook's code page): one stream of records,
// each a 16-bit type and size followed by its payload, inside a compound file.
// The stream starts with the workbook globals; each sheet's records follow at
// the offset the globals give for it.
namespace kestrova::documents {
// Apart from the other workbook readers, which name their records alike.
namespace biff8 {
namespace {

enum Record : std::uint16_t {
    formula = 0x0006,
    end_of_substream = 0x000A,
    file_password = 0x002F,
    continuation = 0x003C,
    code_page = 0x0042,
    bound_sheet = 0x0085,
    multiple_rk = 0x00BD,
    rich_label = 0x00D6,
    shared_strings = 0x00FC,
    label_shared_string = 0x00FD,
    number = 0x0203,
    label = 0x0204,
    bool_or_error = 0x0205,
    formula_string = 0x0207,
    rk_number = 0x027E,
    begin_of_substream = 0x0809,
};

constexpr std::uint16_t biff8_version = 0x0600;
constexpr std::uint16_t biff5_version = 0x0500;
constexpr std::uint16_t globals_substream = 0x0005;
constexpr std::uint16_t chart_substream = 0x0020;

// The records of the stream from a position on.
class RecordStream {
public:
    RecordStream(std::string_view bytes, std::size_t from) : bytes_(bytes), pos_(from) {}

    // The next record; false at the end. `damaged` is set when the stream breaks off.
    bool next(std::uint16_t& type, std::string_view& payload) {
        if (pos_ >= bytes_.size()) return false;
        if (bytes_.size() - pos_ < 4) {
            damaged = true;
            return false;
        }
        std::uint16_t size = 0;
        std::memcpy(&type, bytes_.data() + pos_, 2);  // little-endian like the machine
        std::memcpy(&size, bytes_.data() + pos_ + 2, 2);
        if (size > bytes_.size() - pos_ - 4) {
            damaged = true;
            return false;
        }
        payload = bytes_.substr(pos_ + 4, size);
        pos_ += 4 + std::size_t{size};
        return true;
    }

    // The payloads of the continuation records that directly follow.
    std::vector<std::string_view> continuations() {
        std::vector<std::string_view> out;
        RecordStream ahead = *this;
        std::uint16_t type = 0;
        std::string_view payload;
        while (ahead.next(type, payload) && type == continuation) {
            out.push_back(payload);
            *this = ahead;
        }
        return out;
    }

    bool damaged = false;

private:
    std::string_view bytes_;
    std::size_t pos_;
};

// Little-endian fields of a record that long values split over continuation
// records. Characters of a string that cross into a continuation record are
// preceded there by a new flags byte saying whether they are one or two bytes wide.
class Fields {
public:
    // `continued` must outlive the fields.
    explicit Fields(std::string_view payload, std::span<const std::string_view> continued = {})
        : here_(payload), rest_(continued) {}

    bool u8(std::uint8_t& value) {
        while (here_.empty()) {
            if (!next_segment()) return false;
        }
        value = static_cast<unsigned char>(here_.front());
        here_.remove_prefix(1);
        return true;
    }
    bool u16(std::uint16_t& value) { return little_endian(value); }
    bool u32(std::uint32_t& value) { return little_endian(value); }
    bool f64(double& value) {
        std::uint64_t bits = 0;
        if (!little_endian(bits)) return false;
        std::memcpy(&value, &bits, sizeof value);
        return true;
    }
    bool skip(std::uint64_t n) {
        for (; n > 0; --n) {
            std::uint8_t ignored;
            if (!u8(ignored)) return false;
        }
        return true;
    }
    bool bytes(std::size_t n, std::string& out) {
        out.clear();
        for (; n > 0; --n) {
            std::uint8_t byte;
            if (!u8(byte)) return false;
            out += static_cast<char>(byte);
        }
        return true;
    }
    // `count` characters, one byte (the low byte of the UTF-16 unit) or two
    // each as `wide` says, as UTF-16 code units.
    bool characters(std::size_t count, bool wide, std::u16string& out) {
        out.clear();
        while (count > 0) {
            if (here_.empty()) {
                std::uint8_t flags = 0;
                if (!next_segment() || !u8(flags)) return false;
                wide = flags & 1;
            }
            const std::size_t available = wide ? here_.size() / 2 : here_.size();
            if (available == 0) return false;
            const std::size_t take = std::min(count, available);
            for (std::size_t i = 0; i < take; ++i) {
                const auto low = static_cast<unsigned char>(here_[wide ? i * 2 : i]);
                const auto high = wide ? static_cast<unsigned char>(here_[i * 2 + 1]) : 0;
                out += static_cast<char16_t>(low | (high << 8));
            }
            here_.remove_prefix(wide ? take * 2 : take);
            count -= take;
        }
        return true;
    }

private:
    bool next_segment() {
        if (rest_.empty()) return false;
        here_ = rest_.front();
        rest_ = rest_.subspan(1);
        return true;
    }
    template <typename Unsigned>
    bool little_endian(Unsigned& value) {
        value = 0;
        for (std::size_t i = 0; i < sizeof value; ++i) {
            std::uint8_t byte = 0;
            if (!u8(byte)) return false;
            value |= static_cast<Unsigned>(byte) << (8 * i);
        }
        return true;
    }

    std::string_view here_;
    std::span<const std::string_view> rest_;
};

std::string utf8_of(std::u16string_view units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            unit = 0xFFFD;
        }
        utf8::append(out, unit);
    }
    return out;
}

// 8-bit text of an older workbook in its code page; a byte the code page
// does not define becomes U+FFFD.
class CodePage {
public:
    explicit CodePage(std::uint16_t number) {
        const std::string name = number == 367                        ? "ASCII"
                                 : number == 10000 || number == 32768 ? "MACINTOSH"
                                 : number == 32769                    ? "CP1252"
                                                                      : "CP" + std::to_string(number);
        converter_ = iconv_open("UTF-8", name.c_str());
        if (converter_ == invalid) converter_ = iconv_open("UTF-8", "CP1252");
    }
    ~CodePage() {
        if (converter_ != invalid) iconv_close(converter_);
    }
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;

    std::string text(std::string_view bytes) const {
        std::string out;
        if (converter_ == invalid) {
            for (unsigned char byte : bytes) utf8::append(out, byte);
            return out;
        }
        iconv(converter_, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(bytes.data());  // iconv does not write through it
        std::size_t in_left = bytes.size();
        while (in_left > 0) {
            char buffer[256];
            char* to = buffer;
            std::size_t to_left = sizeof buffer;
            const std::size_t done = iconv(converter_, &in, &in_left, &to, &to_left);
            out.append(buffer, to);
            if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
                out += utf8::replacement_character;
                ++in;
                --in_left;
                iconv(converter_, nullptr, nullptr, nullptr, nullptr);
            }
        }
        return out;
    }

private:
    static inline const iconv_t invalid = reinterpret_cast<iconv_t>(-1);
    iconv_t converter_;
};

class XlsWorkbook final : public WorkbookReader {
public:
    XlsWorkbook(std::string stream, const SpreadsheetLimits& limits) : stream_(std::move(stream)), limits_(limits) {}

    // Reads the workbook globals; false when they are not a readable workbook
    // (also when it is encrypted).
    bool open() {
        RecordStream records(stream_, 0);
        std::uint16_t type = 0;
        std::string_view payload;
        std::uint16_t version = 0, kind = 0;
        if (!begin_record(records, version, kind) || kind != globals_substream) return false;
        if (version != biff8_version && version != biff5_version) return false;
        biff8_ = version == biff8_version;

        std::uint16_t code_page_number = 1252;
        std::vector<std::pair<std::uint32_t, std::string>> raw_sheets;  // BIFF5 names wait for the code page
        while (records.next(type, payload) && type != end_of_substream) {
            Fields fields(payload);
            if (type == file_password) return false;
            if (type == code_page && !fields.u16(code_page_number)) return false;
            if (type == bound_sheet) {
                std::uint32_t offset = 0;
                std::uint8_t length = 0;
                std::string name;
                if (!fields.u32(offset) || !fields.skip(2) || !fields.u8(length) || !short_text(fields, length, name)) {
                    return false;
                }
                raw_sheets.emplace_back(offset, std::move(name));
            }
            if (type == shared_strings) {
                const auto continued = records.continuations();
                if (!read_shared_strings(Fields(payload, continued))) return false;
            }
        }
        if (records.damaged || type != end_of_substream) return false;
        if (!biff8_) code_page_.emplace(code_page_number);
        for (auto& [offset, name] : raw_sheets) {
            names_.push_back(biff8_ ? std::move(name) : code_page_->text(name));
            offsets_.push_back(offset);
        }
        return true;
    }

    const std::vector<std::string>& sheet_names() const override { return names_; }

    std::expected<std::vector<SheetCell>, DocxError> read_sheet(std::size_t index) override {
        const std::string where = " in sheet '" + names_[index] + "'";
        RecordStream records(stream_, offsets_[index]);
        std::uint16_t type = 0;
        std::string_view payload;
        std::uint16_t version = 0, kind = 0;
        if (!begin_record(records, version, kind)) {
            return std::unexpected(DocxError::plain("no records at the offset of sheet '" + names_[index] + "'"));
        }
        SheetCells cells(limits_);
        // A chart sheet's number and label records cache its series, not cells.
        if (kind == chart_substream) return cells.take();
        // Charts embedded in a sheet nest their own substreams.
        int depth = 1;
        std::optional<std::pair<std::uint16_t, std::uint16_t>> awaiting_string;
        while (depth > 0 && records.next(type, payload)) {
            if (type == begin_of_substream) ++depth;
            if (type == end_of_substream) --depth;
            if (depth != 1) continue;
            Fields fields(payload);
            if (type == formula_string) {
                const auto continued = records.continuations();
                std::string text;
                if (!string_value(Fields(payload, continued), text)) {
                    return std::unexpected(DocxError::plain("damaged formula text" + where));
                }
                if (awaiting_string) {
                    auto added = cells.add({awaiting_string->first, awaiting_string->second, std::move(text)});
                    if (!added) return std::unexpected(std::move(added.error()));
                }
                awaiting_string.reset();
                continue;
            }
            if (!is_cell(type)) continue;
            awaiting_string.reset();
            std::uint16_t row = 0, column = 0;
            if (!fields.u16(row) || !fields.u16(column))
                return std::unexpected(DocxError::plain("damaged cell record" + where));
            if (type == multiple_rk) {
                auto added = multiple_rk_cells(payload, row, column, cells, where);
                if (!added) return std::unexpected(std::move(added.error()));
            } else {
                auto text = cell_text(type, fields);
                if (!text) return std::unexpected(DocxError::plain(text.error() + where));
                if (!*text) {
                    awaiting_string.emplace(row, column);
                } else if (auto added = cells.add({row, column, std::move(**text)}); !added) {
                    return std::unexpected(std::move(added.error()));
                }
            }
        }
        if (records.damaged || depth > 0) return std::unexpected(DocxError::plain("damaged records" + where));
        return cells.take();
    }

private:
    // The record that opens a substream: the format version and what the substream holds.
    static bool begin_record(RecordStream& records, std::uint16_t& version, std::uint16_t& kind) {
        std::uint16_t type = 0;
        std::string_view payload;
        if (!records.next(type, payload) || type != begin_of_substream) return false;
        Fields fields(payload);
        return fields.u16(version) && fields.u16(kind);
    }

    static bool is_cell(std::uint16_t type) {
        switch (type) {
        case formula:
        case multiple_rk:
        case rich_label:
        case label_shared_string:
        case number:
        case label:
        case bool_or_error:
        case rk_number: return true;
        }
        return false;
    }

    // A cell's text; nullopt for a formula whose text follows in its own record.
    std::expected<std::optional<std::string>, std::string> cell_text(std::uint16_t type, Fields& fields) const {
        std::uint32_t word = 0;
        double value = 0;
        std::uint8_t byte = 0, is_error = 0;
        std::string text;
        if (!fields.skip(2)) return std::unexpected("damaged cell record");  // the cell's format
        switch (type) {
        case label_shared_string:
            if (!fields.u32(word)) break;
            if (word >= strings_.size()) return std::unexpected("shared string index out of range");
            return strings_[word];
        case label:
        case rich_label:
            if (!string_value(fields, text)) break;
            return text;
        case number:
            if (!fields.f64(value)) break;
            return float_text(value);
        case rk_number:
            if (!fields.u32(word)) break;
            return rk_text(word);
        case bool_or_error:
            if (!fields.u8(byte) || !fields.u8(is_error)) break;
            return is_error ? error_code_name(byte) : bool_text(byte != 0);
        case formula: return formula_result(fields);
        }
        return std::unexpected("damaged cell record");
    }

    // The value stored with a formula: a number, or a kind marked by 0xFFFF
    // in its top two bytes.
    static std::expected<std::optional<std::string>, std::string> formula_result(Fields& fields) {
        std::uint8_t bytes[8];
        for (auto& byte : bytes) {
            if (!fields.u8(byte)) return std::unexpected("damaged cell record");
        }
        if (bytes[6] != 0xFF || bytes[7] != 0xFF) {
            double value;
            std::memcpy(&value, bytes, sizeof value);
            return float_text(value);
        }
        switch (bytes[0]) {
        case 0: return std::nullopt;
        case 1: return bool_text(bytes[2] != 0);
        case 2: return error_code_name(bytes[2]);
        case 3: return std::string();
        }
        return std::unexpected("unknown formula result");
    }

    static std::expected<void, DocxError> multiple_rk_cells(std::string_view payload, std::uint16_t row,
                                                            std::uint16_t first_column, SheetCells& cells,
                                                            const std::string& where) {
        const auto damaged = [&] { return std::unexpected(DocxError::plain("damaged cell record" + where)); };
        // Row and first column, six bytes per cell, and the last column.
        if (payload.size() < 6 || (payload.size() - 6) % 6 != 0) return damaged();
        Fields fields(payload.substr(4));
        const std::size_t count = (payload.size() - 6) / 6;
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t rk = 0;
            if (!fields.skip(2) || !fields.u32(rk)) return damaged();
            if (auto added = cells.add({row, first_column + i, rk_text(rk)}); !added) return added;
        }
        return {};
    }

    bool read_shared_strings(Fields fields) {
        std::uint32_t total = 0, unique = 0;
        if (!fields.u32(total) || !fields.u32(unique)) return false;
        // The count is not trusted for memory: strings are read while the records last.
        for (std::uint32_t i = 0; i < unique; ++i) {
            std::uint16_t length = 0;
            std::uint8_t flags = 0;
            if (!fields.u16(length)) return true;
            std::uint16_t runs = 0;
            std::uint32_t phonetic_bytes = 0;
            std::u16string units;
            if (!fields.u8(flags) || ((flags & 0x08) && !fields.u16(runs)) ||
                ((flags & 0x04) && !fields.u32(phonetic_bytes)) || !fields.characters(length, flags & 1, units) ||
                !fields.skip(std::uint64_t{runs} * 4) || !fields.skip(phonetic_bytes)) {
                return false;
            }
            strings_.push_back(utf8_of(units));
        }
        return true;
    }

    // A string with a 16-bit length (cell labels and formula texts).
    bool string_value(Fields fields, std::string& out) const {
        std::uint16_t length = 0;
        return fields.u16(length) && long_text(fields, length, out);
    }
    bool long_text(Fields& fields, std::size_t length, std::string& out) const {
        if (!biff8_) {
            std::string bytes;
            if (!fields.bytes(length, bytes)) return false;
            out = code_page_->text(bytes);
            return true;
        }
        std::uint8_t flags = 0;
        std::u16string units;
        if (!fields.u8(flags) || !fields.characters(length, flags & 1, units)) return false;
        out = utf8_of(units);
        return true;
    }
    // Sheet names: BIFF5 bytes are decoded once the code page is known.
    bool short_text(Fields& fields, std::size_t length, std::string& out) const {
        if (!biff8_) return fields.bytes(length, out);
        return long_text(fields, length, out);
    }

    std::string stream_;
    SpreadsheetLimits limits_;
    bool biff8_ = true;
    std::optional<CodePage> code_page_;
    std::vector<std::string> names_;
    std::vector<std::uint32_t> offsets_;
    std::vector<std::string> strings_;
};

}  // namespace
}  // namespace biff8

std::unique_ptr<WorkbookReader> open_xls(std::string_view data, const SpreadsheetLimits& limits) {
    if (!data.starts_with(compound_file_signature)) return nullptr;
    auto stream = read_compound_stream(data, "Workbook", limits.part_bytes);
    if (!stream && stream.error().kind == CompoundFileError::Kind::not_found) {
        stream = read_compound_stream(data, "Book", limits.part_bytes);
    }
    if (!stream) return nullptr;
    auto workbook = std::make_unique<biff8::XlsWorkbook>(std::move(*stream), limits);
    if (!workbook->open()) return nullptr;
    return workbook;
}

}  // namespace kestrova::documents
