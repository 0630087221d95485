/*
 * Turns one database cell into JSON text appended to a caller's string. Each of the three entry
 * points wraps that string in a sink and hands it to its engine's rules: Postgres cells arrive as
 * text and are read by type oid, MySQL cells by the value held and the column's type, SQLite cells
 * by the value held alone. A Postgres rule that cannot read its text declines, and the cell falls
 * back to the server's own form. Bytes that cannot be shown as text mostly become a placeholder
 * giving their size.
 */
#include "db/browse/cells.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>

#include <nlohmann/detail/conversions/to_chars.hpp>

#include "db/value_depth.hpp"
#include "record/json_text.hpp"
#include "util/json_nesting.hpp"
#include "util/utf8.hpp"

namespace kestrova::db::browse {

namespace {

using nlohmann::ordered_json;

// --- The writer every rule below feeds ---

// Appends the cell as the compact JSON text nlohmann would dump for its
// value; a page of a thousand rows is written this way without a JSON value
// per cell, which dominated the page's cost.
struct TextSink {
    // Held by reference: the sink appends after whatever the string already has and must not
    // outlive it.
    std::string& out;

    void null() { out.append("null"); }
    void boolean(bool flag) { out.append(flag ? "true" : "false"); }
    template <class Number>
    void whole_number(Number n) {
        // The longest 64-bit value takes 20 characters, so the conversion cannot run out of room
        // and its error code is not looked at.
        char buffer[24];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
        out.append(buffer, static_cast<std::size_t>(end - buffer));
    }
    void integer(std::int64_t n) { whole_number(n); }
    void natural(std::uint64_t n) { whole_number(n); }
    // Finite doubles only; nlohmann's own shortest form, so the text matches a dump.
    void real(double d) {
        char buffer[64];
        // This form keeps a whole double recognisable as one: 3 is written as 3.0, where
        // std::to_chars would give 3.
        const char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, d);
        out.append(buffer, static_cast<std::size_t>(end - buffer));
    }
    // Well-formed UTF-8 only: escaped as every written answer is.
    void text(std::string_view t) { record::append_json_string(out, t); }
    void json(const ordered_json& parsed) { append_json(out, parsed); }
};

// A short text built on the stack: dates, times and blob placeholders.
class Formatted {
public:
    // Writes without a bounds check, so what is built here must fit the 64 bytes. The longest text
    // now, a timestamptz with a signed five-digit year and nine fraction digits, takes 37.
    void put(char c) { data_[size_++] = c; }
    void put(std::string_view s) {
        for (char c : s) put(c);
    }
    // `value` in at least `width` digits.
    void number(std::uint64_t value, int width = 1) {
        char digits[20];
        int count = 0;
        // Digits come out lowest first and are written back in reverse after the padding: 7 with
        // width 3 gives "007". The do-while makes 0 give one digit, and 20 places hold the largest
        // 64-bit value.
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (int i = count; i < width; ++i) put('0');
        while (count > 0) put(digits[--count]);
    }
    std::string_view view() const { return {data_, size_}; }

private:
    char data_[64];
    std::size_t size_ = 0;
};

Formatted blob_text(std::size_t bytes) {
    Formatted text;
    text.put("[BLOB ");
    text.number(bytes);
    text.put(" bytes]");
    return text;
}

void blob(TextSink& sink, std::size_t bytes) {
    const Formatted text = blob_text(bytes);
    sink.text(text.view());
}

// JSON has no NaN or infinity, so these become null.
void number_or_null(TextSink& sink, double value) {
    if (std::isfinite(value))
        sink.real(value);
    else
        sink.null();
}

// The fallback for bytes whose kind is not certain: valid UTF-8 is shown as it is, anything else
// only by its size.
void text_or_blob(TextSink& sink, std::string_view bytes) {
    if (utf8::is_valid(bytes))
        sink.text(bytes);
    else
        blob(sink, bytes.size());
}

// JSON nested past the bound is shown as its text, as text that is not JSON is.
std::optional<ordered_json> parse_json(std::string_view bytes) {
    // Both checks run on the raw text, so a value nested too deeply is never built, let alone
    // dumped.
    if (!utf8::is_valid(bytes) || !util::json_nesting_within(bytes, max_value_depth)) return std::nullopt;
    // With exceptions turned off, malformed text comes back as a discarded value instead of
    // throwing.
    auto value = ordered_json::parse(bytes, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// The whole text must be the number: an empty text, "12abc", "12.5" read as an integer, or a value
// out of range gives none, and the cell is then shown as text.
template <class Number>
std::optional<Number> whole(std::string_view text) {
    Number value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// --- Postgres dates and times, read from their ISO text forms ---

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}
    bool done() const { return pos_ == text_.size(); }
    bool eat(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Moves on only when the whole of `s` is next; otherwise the position stays, so a caller can
    // try something else.
    bool eat(std::string_view s) {
        if (text_.substr(pos_).starts_with(s)) {
            pos_ += s.size();
            return true;
        }
        return false;
    }
    // The zero character stands for the end, so callers can compare without checking the length
    // first.
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    // Exactly `count` digits, or at least one when count is 0.
    std::optional<long> digits(std::size_t count = 0) {
        std::size_t end = pos_;
        while (end < text_.size() && is_digit(text_[end]) && (count == 0 || end - pos_ < count)) ++end;
        // Nine digits at most keep the value below 2^31, which fits a 32-bit long as well. On
        // refusal the position has not moved.
        if (end == pos_ || (count != 0 && end - pos_ != count) || end - pos_ > 9) return std::nullopt;
        long value = 0;
        for (; pos_ < end; ++pos_) value = value * 10 + (text_[pos_] - '0');
        return value;
    }
    // The digits after a ".", as nanoseconds.
    std::optional<long> fraction() {
        if (!eat('.')) return 0L;
        std::size_t end = pos_;
        while (end < text_.size() && is_digit(text_[end])) ++end;
        if (end == pos_ || end - pos_ > 9) return std::nullopt;
        long value = 0;
        const std::size_t count = end - pos_;
        for (; pos_ < end; ++pos_) value = value * 10 + (text_[pos_] - '0');
        // Scales what was read up to nine digits: ".5" reads 5 and becomes 500000000, ".123456"
        // becomes 123456000.
        for (std::size_t i = count; i < 9; ++i) value *= 10;
        return value;
    }

private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }
    std::string_view text_;
    std::size_t pos_ = 0;
};

struct Clock {
    long hour = 0, minute = 0, second = 0, nanos = 0;
};

// The year may have more than four digits, so it is read up to the dash. Text such as "infinity"
// fails at the first digit and is left to the fallback.
std::optional<std::chrono::year_month_day> read_date(Reader& in) {
    auto year = in.digits();
    if (!year || !in.eat('-')) return std::nullopt;
    auto month = in.digits(2);
    if (!month || !in.eat('-')) return std::nullopt;
    auto day = in.digits(2);
    // Checked before the cast, as 32767 is the largest year std::chrono::year can hold.
    if (!day || *year > 32767) return std::nullopt;
    std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)),
                                     std::chrono::month(static_cast<unsigned>(*month)),
                                     std::chrono::day(static_cast<unsigned>(*day))};
    // Refuses days the month does not have, such as 2026-02-30.
    if (!date.ok()) return std::nullopt;
    return date;
}

std::optional<Clock> read_clock(Reader& in) {
    auto hour = in.digits(2);
    if (!hour || !in.eat(':')) return std::nullopt;
    auto minute = in.digits(2);
    if (!minute || !in.eat(':')) return std::nullopt;
    auto second = in.digits(2);
    if (!second) return std::nullopt;
    auto nanos = in.fraction();
    // A clock outside these ranges, such as "24:00:00", is refused and so ends up shown as the
    // server wrote it.
    if (!nanos || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    return Clock{*hour, *minute, *second, *nanos};
}

// "BC" years count back from 1 BC, which is year 0.
std::optional<std::chrono::year_month_day> apply_era(std::chrono::year_month_day date, Reader& in) {
    // A date without the suffix passes through unchanged. "0044-03-15 BC" gives the year 1 - 44 =
    // -43, which is later written as "-0043-03-15".
    if (!in.eat(" BC")) return date;
    const int year = 1 - static_cast<int>(date.year());
    std::chrono::year_month_day bc{std::chrono::year(year), date.month(), date.day()};
    if (!bc.ok()) return std::nullopt;
    return bc;
}

// Uses the shortest of three, six or nine digits that loses nothing: 500000000 gives ".500",
// 120000 gives ".000120", and zero gives no fraction at all.
void put_fraction(Formatted& out, long nanos) {
    if (nanos == 0) return;
    out.put('.');
    if (nanos % 1'000'000 == 0)
        out.number(static_cast<std::uint64_t>(nanos / 1'000'000), 3);
    else if (nanos % 1'000 == 0)
        out.number(static_cast<std::uint64_t>(nanos / 1'000), 6);
    else
        out.number(static_cast<std::uint64_t>(nanos), 9);
}

// YYYY-MM-DD; a year outside 0 to 9999 carries its sign.
void put_date(Formatted& out, std::chrono::year_month_day date) {
    const int year = static_cast<int>(date.year());
    if (year >= 0 && year <= 9999) {
        out.number(static_cast<std::uint64_t>(year), 4);
    } else {
        // The sign shows that the year is not the plain four-digit form: 12026 is written as
        // "+12026".
        out.put(year < 0 ? '-' : '+');
        out.number(static_cast<std::uint64_t>(year < 0 ? -static_cast<long>(year) : year), 4);
    }
    out.put('-');
    out.number(static_cast<unsigned>(date.month()), 2);
    out.put('-');
    out.number(static_cast<unsigned>(date.day()), 2);
}

void put_clock(Formatted& out, const Clock& clock) {
    out.number(static_cast<std::uint64_t>(clock.hour), 2);
    out.put(':');
    out.number(static_cast<std::uint64_t>(clock.minute), 2);
    out.put(':');
    out.number(static_cast<std::uint64_t>(clock.second), 2);
    put_fraction(out, clock.nanos);
}

std::optional<Formatted> date_value(std::string_view text) {
    Reader in(text);
    auto date = read_date(in);
    if (!date) return std::nullopt;
    date = apply_era(*date, in);
    // Anything left over means the text was not what this rule expects, so the whole value is
    // refused, not cut short.
    if (!date || !in.done()) return std::nullopt;
    Formatted out;
    put_date(out, *date);
    return out;
}

std::optional<Formatted> time_value(std::string_view text) {
    Reader in(text);
    auto clock = read_clock(in);
    if (!clock || !in.done()) return std::nullopt;
    Formatted out;
    put_clock(out, *clock);
    return out;
}

std::optional<Formatted> timestamp_value(std::string_view text) {
    Reader in(text);
    auto date = read_date(in);
    if (!date || !in.eat(' ')) return std::nullopt;
    auto clock = read_clock(in);
    if (!clock) return std::nullopt;
    // Postgres puts the era after the clock, so the date can only be settled here. The result for
    // "2026-03-06 09:00:00.5" is "2026-03-06T09:00:00.500".
    date = apply_era(*date, in);
    if (!date || !in.done()) return std::nullopt;
    Formatted out;
    put_date(out, *date);
    out.put('T');
    put_clock(out, *clock);
    return out;
}

// The instant in UTC, whatever zone the session shows it in.
std::optional<Formatted> timestamptz_value(std::string_view text) {
    Reader in(text);
    auto date = read_date(in);
    if (!date || !in.eat(' ')) return std::nullopt;
    auto clock = read_clock(in);
    if (!clock) return std::nullopt;
    const char sign = in.peek();
    if (sign != '+' && sign != '-') return std::nullopt;
    in.eat(sign);
    auto zone_hours = in.digits(2);
    if (!zone_hours) return std::nullopt;
    // The size of the offset without its sign, which is applied once at the end. Minutes and
    // seconds are optional: "+00" is as good as "+05:30", which gives 5 * 3600 + 30 * 60 = 19800.
    long zone_seconds = *zone_hours * 3600;
    if (in.eat(':')) {
        auto minutes = in.digits(2);
        if (!minutes) return std::nullopt;
        zone_seconds += *minutes * 60;
        if (in.eat(':')) {
            auto seconds = in.digits(2);
            if (!seconds) return std::nullopt;
            zone_seconds += *seconds;
        }
    }
    // The era follows the zone in this form, and must be applied before the shift to UTC, which
    // can cross into another year.
    date = apply_era(*date, in);
    if (!date || !in.done()) return std::nullopt;
    Formatted out;
    if (zone_seconds == 0) {
        put_date(out, *date);
        out.put('T');
        put_clock(out, *clock);
    } else {
        using namespace std::chrono;
        const auto local = sys_days(*date) + hours(clock->hour) + minutes(clock->minute) + seconds(clock->second);
        // A zone ahead of UTC is subtracted: "2026-03-06 01:30:00+05:30" becomes 20:00 on
        // 2026-03-05.
        const auto utc = local - seconds(sign == '+' ? zone_seconds : -zone_seconds);
        // Floor, not truncation, keeps the time of day positive for instants before 1970.
        const auto day = floor<days>(utc);
        const hh_mm_ss<seconds> time(utc - day);
        put_date(out, year_month_day(day));
        out.put('T');
        // The offset is in whole seconds, so the fraction carries over as read.
        put_clock(out, Clock{time.hours().count(), time.minutes().count(), static_cast<long>(time.seconds().count()),
                             clock->nanos});
    }
    out.put("+00:00");
    return out;
}

// Postgres type oids with a rule of their own.
enum PgType : std::uint32_t {
    pg_bool = 16,
    pg_bytea = 17,
    pg_int8 = 20,
    pg_int2 = 21,
    pg_int4 = 23,
    pg_json = 114,
    pg_float4 = 700,
    pg_float8 = 701,
    pg_date = 1082,
    pg_time = 1083,
    pg_timestamp = 1114,
    pg_timestamptz = 1184,
    pg_jsonb = 3802,
};

// Writes the value when its type has a rule of its own that reads it; false
// leaves the cell to the server's text form.
bool pg_value(TextSink& sink, std::uint32_t type, std::string_view text) {
    // Bridges the date and time rules to this function's result: a value that could not be read
    // writes nothing and returns false.
    auto formatted = [&](std::optional<Formatted> value) {
        if (!value) return false;
        sink.text(value->view());
        return true;
    };
    switch (type) {
    case pg_timestamptz: return formatted(timestamptz_value(text));
    case pg_timestamp: return formatted(timestamp_value(text));
    case pg_date: return formatted(date_value(text));
    case pg_time: return formatted(time_value(text));
    case pg_int8:
    case pg_int4:
    case pg_int2:
        if (auto n = whole<std::int64_t>(text)) {
            sink.integer(*n);
            return true;
        }
        return false;
    case pg_float8:
    case pg_float4: {
        // The spellings Postgres uses for values JSON numbers cannot express.
        if (text == "NaN" || text == "Infinity" || text == "-Infinity") {
            sink.null();
            return true;
        }
        if (auto d = whole<double>(text)) {
            number_or_null(sink, *d);
            return true;
        }
        return false;
    }
    case pg_bool:
        if (text != "t" && text != "f") return false;
        sink.boolean(text == "t");
        return true;
    case pg_json:
    case pg_jsonb:
        if (auto parsed = parse_json(text)) {
            sink.json(std::move(*parsed));
            return true;
        }
        return false;
    // The bytes are counted, not decoded: "\xdeadbeef" has 10 characters, so (10 - 2) / 2 = 4
    // bytes.
    case pg_bytea:
        // The hex output form: "\x" and two digits per byte.
        blob(sink, text.starts_with("\\x") ? (text.size() - 2) / 2 : text.size());
        return true;
    default: return false;  // text types, uuid, and every type without a rule: the text form
    }
}

// An absent text is SQL NULL. Each rule writes nothing before it declines, so the fallback starts
// from a clean output; a text that is not valid UTF-8 also ends as null.
void pg_cell(TextSink& sink, std::uint32_t type, std::optional<std::string_view> text) {
    if (!text) return sink.null();
    if (pg_value(sink, type, *text)) return;
    // Text types and every type without a rule of its own (numeric, interval,
    // arrays, enums, ...): the server's text form.
    if (utf8::is_valid(*text)) return sink.text(*text);
    sink.null();
}

// MySQL field types and flags as the protocol numbers them.
enum MySqlType : std::uint32_t {
    my_varchar = 15,
    my_bit = 16,
    my_json = 245,
    my_enum = 247,
    my_set = 248,
    my_tiny_blob = 249,
    my_medium_blob = 250,
    my_long_blob = 251,
    my_blob = 252,
    my_var_string = 253,
    my_string = 254,
};
constexpr std::uint32_t my_binary_charset = 63;

// The types for which the column's character set decides between text and binary. JSON and BIT
// have branches of their own and are not listed.
bool is_mysql_string_type(std::uint32_t type) {
    switch (type) {
    case my_varchar:
    case my_var_string:
    case my_string:
    case my_enum:
    case my_set:
    case my_tiny_blob:
    case my_medium_blob:
    case my_long_blob:
    case my_blob: return true;
    default: return false;
    }
}

// BIT values arrive as big-endian bytes: one bit is a flag, more are a number.
void mysql_bits(TextSink& sink, const driver::Column& column, std::string_view bytes) {
    std::uint64_t value = 0;
    // The bytes 0x01 0x02 give 1 * 256 + 2 = 258. Reading them as unsigned char keeps high bytes
    // from being sign-extended, and the widest BIT, 64 bits, just fits.
    for (unsigned char byte : bytes) value = (value << 8) | byte;
    if (column.length == 1)
        sink.boolean(value != 0);
    else
        sink.natural(value);
}

// The value's own type is tried first; the column's type matters only when the value is a string.
// A string column in the binary character set, or one that is not valid UTF-8, is tried as JSON
// before it becomes a placeholder, so a binary string holding "12" shows as the number 12.
void mysql_cell(TextSink& sink, const driver::Column& column, const driver::Cell& cell) {
    std::visit(
        [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
            sink.null();
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
            sink.integer(value);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
            sink.natural(value);
        } else if constexpr (std::is_same_v<T, double>) {
            number_or_null(sink, value);
        } else if constexpr (std::is_same_v<T, driver::Blob>) {
            blob(sink, value.bytes.size());
        } else if (column.type == my_bit) {
            // From here on the branches are compiled for the string alternative alone, as `if
            // constexpr` drops them for those handled above.
            mysql_bits(sink, column, value);
        } else if (column.type == my_json) {
            // Text that does not parse, or is nested past the bound, is still shown, but as a JSON
            // string.
            if (auto parsed = parse_json(value))
                sink.json(std::move(*parsed));
            else
                text_or_blob(sink, value);
        } else if (is_mysql_string_type(column.type)) {
            // Binary strings are told by their character set, not the binary
            // flag, which text columns with a binary collation carry too.
            if (column.charset != my_binary_charset && utf8::is_valid(value))
                sink.text(value);
            else if (auto parsed = parse_json(value))
                sink.json(std::move(*parsed));
            else
                blob(sink, value.size());
        } else {
            // DECIMAL, dates and times, YEAR: their text; GEOMETRY: its bytes.
            text_or_blob(sink, value);
        }
        },
        cell);
}

// Takes no column: the type held in each cell decides, so two rows of one column can give
// different kinds of JSON. Text that is not valid UTF-8 shows as a placeholder.
void sqlite_cell(TextSink& sink, const driver::Cell& cell) {
    std::visit(
        [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
            sink.null();
        } else if constexpr (std::is_same_v<T, double>) {
            number_or_null(sink, value);
        } else if constexpr (std::is_same_v<T, std::string>) {
            text_or_blob(sink, value);
        } else if constexpr (std::is_same_v<T, driver::Blob>) {
            blob(sink, value.bytes.size());
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
            sink.integer(value);
        } else {
            sink.natural(value);
        }
        },
        cell);
}

}  // namespace

// Shares its builder with the cells, so the wording cannot drift from what they show.
std::string blob_placeholder(std::size_t bytes) { return std::string(blob_text(bytes).view()); }

void append_json(std::string& out, const ordered_json& value) {
    // The -1 keeps the dump on one line, and false leaves non-ASCII characters unescaped. Invalid
    // UTF-8 inside a string is replaced, where the default handler would throw.
    out += value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Appends the value alone; commas and brackets around it are left to the caller, as in the two
// functions below.
void append_pg_cell(std::string& out, std::uint32_t type, std::optional<std::string_view> text) {
    TextSink sink{out};
    pg_cell(sink, type, text);
}

void append_mysql_cell(std::string& out, const driver::Column& column, const driver::Cell& cell) {
    TextSink sink{out};
    mysql_cell(sink, column, cell);
}

void append_sqlite_cell(std::string& out, const driver::Cell& cell) {
    TextSink sink{out};
    sqlite_cell(sink, cell);
}

}  // namespace kestrova::db::browse
