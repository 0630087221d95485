#include "db/browse/cells.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>

#include "util/utf8.hpp"

namespace kestrova::db::browse {

namespace {

using nlohmann::ordered_json;

ordered_json number_or_null(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

ordered_json text_or_blob(const std::string& bytes) {
    if (utf8::is_valid(bytes)) return bytes;
    return blob_placeholder(bytes.size());
}

std::optional<ordered_json> parse_json(const std::string& bytes) {
    if (!utf8::is_valid(bytes)) return std::nullopt;
    auto value = ordered_json::parse(bytes, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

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
    bool eat(std::string_view s) {
        if (text_.substr(pos_).starts_with(s)) {
            pos_ += s.size();
            return true;
        }
        return false;
    }
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    // Exactly `count` digits, or at least one when count is 0.
    std::optional<long> digits(std::size_t count = 0) {
        std::size_t end = pos_;
        while (end < text_.size() && text_[end] >= '0' && text_[end] <= '9' && (count == 0 || end - pos_ < count))
            ++end;
        if (end == pos_ || (count != 0 && end - pos_ != count) || end - pos_ > 9) return std::nullopt;
        auto value = whole<long>(text_.substr(pos_, end - pos_));
        pos_ = end;
        return value;
    }
    // The digits after a ".", as nanoseconds.
    std::optional<long> fraction() {
        if (!eat('.')) return 0L;
        std::size_t end = pos_;
        while (end < text_.size() && text_[end] >= '0' && text_[end] <= '9') ++end;
        if (end == pos_ || end - pos_ > 9) return std::nullopt;
        std::string padded(text_.substr(pos_, end - pos_));
        padded.resize(9, '0');
        pos_ = end;
        return whole<long>(padded);
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

struct Clock {
    long hour = 0, minute = 0, second = 0, nanos = 0;
};

std::optional<std::chrono::year_month_day> read_date(Reader& in) {
    auto year = in.digits();
    if (!year || !in.eat('-')) return std::nullopt;
    auto month = in.digits(2);
    if (!month || !in.eat('-')) return std::nullopt;
    auto day = in.digits(2);
    if (!day || *year > 32767) return std::nullopt;
    std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)),
                                     std::chrono::month(static_cast<unsigned>(*month)),
                                     std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok()) return std::nullopt;
    return date;
}

std::optional<Clock> read_clock(Reader& in) {
    Clock clock;
    auto hour = in.digits(2);
    if (!hour || !in.eat(':')) return std::nullopt;
    auto minute = in.digits(2);
    if (!minute || !in.eat(':')) return std::nullopt;
    auto second = in.digits(2);
    if (!second) return std::nullopt;
    auto nanos = in.fraction();
    if (!nanos || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    return Clock{*hour, *minute, *second, *nanos};
}

// "BC" years count back from 1 BC, which is year 0.
std::optional<std::chrono::year_month_day> apply_era(std::chrono::year_month_day date, Reader& in) {
    if (!in.eat(" BC")) return date;
    const int year = 1 - static_cast<int>(date.year());
    std::chrono::year_month_day bc{std::chrono::year(year), date.month(), date.day()};
    if (!bc.ok()) return std::nullopt;
    return bc;
}

std::string fraction_text(long nanos) {
    if (nanos == 0) return "";
    char buffer[32];
    if (nanos % 1'000'000 == 0) {
        std::snprintf(buffer, sizeof buffer, ".%03ld", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
        std::snprintf(buffer, sizeof buffer, ".%06ld", nanos / 1'000);
    } else {
        std::snprintf(buffer, sizeof buffer, ".%09ld", nanos);
    }
    return buffer;
}

std::string date_text(std::chrono::year_month_day date) {
    const int year = static_cast<int>(date.year());
    char buffer[32];
    if (year >= 0 && year <= 9999)
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", year, static_cast<unsigned>(date.month()),
                      static_cast<unsigned>(date.day()));
    else
        std::snprintf(buffer, sizeof buffer, "%+05d-%02u-%02u", year, static_cast<unsigned>(date.month()),
                      static_cast<unsigned>(date.day()));
    return buffer;
}

std::string clock_text(const Clock& clock) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02ld:%02ld:%02ld", clock.hour, clock.minute, clock.second);
    return buffer + fraction_text(clock.nanos);
}

std::optional<std::string> date_value(std::string_view text) {
    Reader in(text);
    auto date = read_date(in);
    if (!date) return std::nullopt;
    date = apply_era(*date, in);
    if (!date || !in.done()) return std::nullopt;
    return date_text(*date);
}

std::optional<std::string> time_value(std::string_view text) {
    Reader in(text);
    auto clock = read_clock(in);
    if (!clock || !in.done()) return std::nullopt;
    return clock_text(*clock);
}

std::optional<std::string> timestamp_value(std::string_view text) {
    Reader in(text);
    auto date = read_date(in);
    if (!date || !in.eat(' ')) return std::nullopt;
    auto clock = read_clock(in);
    if (!clock) return std::nullopt;
    date = apply_era(*date, in);
    if (!date || !in.done()) return std::nullopt;
    return date_text(*date) + "T" + clock_text(*clock);
}

// The instant in UTC, whatever zone the session shows it in.
std::optional<std::string> timestamptz_value(std::string_view text) {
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
    date = apply_era(*date, in);
    if (!date || !in.done()) return std::nullopt;
    using namespace std::chrono;
    const auto local = sys_days(*date) + hours(clock->hour) + minutes(clock->minute) + seconds(clock->second);
    const auto utc = local - seconds(sign == '+' ? zone_seconds : -zone_seconds);
    const auto day = floor<days>(utc);
    const hh_mm_ss<seconds> time(utc - day);
    const Clock utc_clock{time.hours().count(), time.minutes().count(), static_cast<long>(time.seconds().count()),
                          clock->nanos};
    return date_text(year_month_day(day)) + "T" + clock_text(utc_clock) + "+00:00";
}

// Postgres type oids with a rule of their own.
enum PgType : std::uint32_t {
    pg_bool = 16,
    pg_bytea = 17,
    pg_name = 19,
    pg_int8 = 20,
    pg_int2 = 21,
    pg_int4 = 23,
    pg_text = 25,
    pg_json = 114,
    pg_float4 = 700,
    pg_float8 = 701,
    pg_unknown = 705,
    pg_bpchar = 1042,
    pg_varchar = 1043,
    pg_date = 1082,
    pg_time = 1083,
    pg_timestamp = 1114,
    pg_timestamptz = 1184,
    pg_uuid = 2950,
    pg_jsonb = 3802,
};

std::optional<ordered_json> pg_value(std::uint32_t type, const std::string& text) {
    auto as_text = [](std::optional<std::string> formatted) -> std::optional<ordered_json> {
        if (!formatted) return std::nullopt;
        return ordered_json(std::move(*formatted));
    };
    switch (type) {
    case pg_text:
    case pg_varchar:
    case pg_bpchar:
    case pg_name:
    case pg_unknown:
    case pg_uuid: return std::nullopt;  // the text form as it stands
    case pg_timestamptz: return as_text(timestamptz_value(text));
    case pg_timestamp: return as_text(timestamp_value(text));
    case pg_date: return as_text(date_value(text));
    case pg_time: return as_text(time_value(text));
    case pg_int8:
    case pg_int4:
    case pg_int2:
        if (auto n = whole<std::int64_t>(text)) return ordered_json(*n);
        return std::nullopt;
    case pg_float8:
    case pg_float4: {
        if (text == "NaN" || text == "Infinity" || text == "-Infinity") return ordered_json(nullptr);
        if (auto d = whole<double>(text)) return number_or_null(*d);
        return std::nullopt;
    }
    case pg_bool:
        if (text == "t") return ordered_json(true);
        if (text == "f") return ordered_json(false);
        return std::nullopt;
    case pg_json:
    case pg_jsonb: return parse_json(text);
    case pg_bytea:
        // The hex output form: "\x" and two digits per byte.
        if (text.starts_with("\\x")) return ordered_json(blob_placeholder((text.size() - 2) / 2));
        return ordered_json(blob_placeholder(text.size()));
    default: return std::nullopt;
    }
}

// MySQL field types and flags as the protocol numbers them.
enum MySqlType : std::uint32_t {
    my_tiny = 1,
    my_short = 2,
    my_long = 3,
    my_float = 4,
    my_double = 5,
    my_longlong = 8,
    my_int24 = 9,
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
ordered_json mysql_bits(const driver::Column& column, const std::string& bytes) {
    std::uint64_t value = 0;
    for (unsigned char byte : bytes) value = (value << 8) | byte;
    if (column.length == 1) return value != 0;
    return value;
}

}  // namespace

std::string blob_placeholder(std::size_t bytes) { return "[BLOB " + std::to_string(bytes) + " bytes]"; }

ordered_json pg_cell_to_json(const driver::Column& column, const driver::Cell& cell) {
    const auto* text = std::get_if<std::string>(&cell);
    if (!text) return nullptr;
    if (auto value = pg_value(column.type, *text)) return std::move(*value);
    // Text types and every type without a rule of its own (numeric, interval,
    // arrays, enums, ...): the server's text form.
    if (utf8::is_valid(*text)) return *text;
    return nullptr;
}

ordered_json mysql_cell_to_json(const driver::Column& column, const driver::Cell& cell) {
    return std::visit(
        [&](const auto& value) -> ordered_json {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return nullptr;
            } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
                return value;
            } else if constexpr (std::is_same_v<T, double>) {
                return number_or_null(value);
            } else if constexpr (std::is_same_v<T, driver::Blob>) {
                return blob_placeholder(value.bytes.size());
            } else {
                if (column.type == my_bit) return mysql_bits(column, value);
                if (column.type == my_json) {
                    if (auto parsed = parse_json(value)) return std::move(*parsed);
                    return text_or_blob(value);
                }
                if (is_mysql_string_type(column.type)) {
                    // Binary strings are told by their character set, not the binary
                    // flag, which text columns with a binary collation carry too.
                    if (column.charset != my_binary_charset && utf8::is_valid(value)) return value;
                    if (auto parsed = parse_json(value)) return std::move(*parsed);
                    return blob_placeholder(value.size());
                }
                // DECIMAL, dates and times, YEAR: their text; GEOMETRY: its bytes.
                return text_or_blob(value);
            }
        },
        cell);
}

ordered_json sqlite_cell_to_json(const driver::Cell& cell) {
    return std::visit(
        [](const auto& value) -> ordered_json {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return nullptr;
            } else if constexpr (std::is_same_v<T, double>) {
                return number_or_null(value);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return text_or_blob(value);
            } else if constexpr (std::is_same_v<T, driver::Blob>) {
                return blob_placeholder(value.bytes.size());
            } else {
                return value;
            }
        },
        cell);
}

}  // namespace kestrova::db::browse
