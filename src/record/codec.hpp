#pragma once

// Reading and writing of every value kind a record field can hold, and of
// records themselves from their declaration (record/schema.hpp). The readers
// pull from a TextSource or a ValueSource; the writers push into a sink.

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "record/ordered_map.hpp"
#include "record/raw_json.hpp"
#include "record/schema.hpp"
#include "record/sinks.hpp"
#include "record/source_common.hpp"
#include "record/tristate.hpp"

namespace kestrova::record {

enum class WriteMode : std::uint8_t {
    file,    // everything the document keeps
    answer,  // without the fields marked secret
};

namespace detail {

template <class T>
struct Codec;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_tristate : std::false_type {};
template <class T>
struct is_tristate<Tristate<T>> : std::true_type {};

// ---- record tables -------------------------------------------------------

template <class T>
using FieldsOf = std::remove_cvref_t<decltype(Schema<T>::fields)>;

template <class T>
inline constexpr std::size_t field_count = std::tuple_size_v<FieldsOf<T>>;

template <class T>
inline constexpr auto field_keys = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, sizeof...(I)>{std::get<I>(Schema<T>::fields).key...};
}(std::make_index_sequence<field_count<T>>{});

template <class T>
inline constexpr auto field_presence = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Presence, sizeof...(I)>{std::get<I>(Schema<T>::fields).options.presence...};
}(std::make_index_sequence<field_count<T>>{});

template <class T>
Expected type_expected() {
    if constexpr (requires { Schema<T>::type_text; })
        return Expected{Schema<T>::type_text};
    else
        return Expected{"struct ", Schema<T>::type_name};
}

template <class T>
std::size_t match_key(std::string_view key) {
    constexpr auto& keys = field_keys<T>;
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i].size() == key.size() && keys[i] == key) return i;
    return keys.size();
}

inline std::string missing_field_text(std::string_view key) {
    return "missing field `" + std::string(key) + "`";
}
inline std::string duplicate_field_text(std::string_view key) {
    return "duplicate field `" + std::string(key) + "`";
}

template <class T>
std::string invalid_length_text(std::size_t position) {
    constexpr std::size_t n = field_count<T>;
    return "invalid length " + std::to_string(position) + ", expected " + type_expected<T>().text() + " with " +
           std::to_string(n) + (n == 1 ? " element" : " elements");
}

// ---- records -------------------------------------------------------------

template <class T, class Src, std::size_t I>
bool read_field(Src& src, T& out) {
    constexpr auto& f = std::get<I>(Schema<T>::fields);
    using M = typename std::remove_cvref_t<decltype(f)>::Member;
    return Codec<M>::read(src, out.*(f.member));
}

template <class T, class Src>
inline constexpr auto field_readers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<bool (*)(Src&, T&), sizeof...(I)>{&read_field<T, Src, I>...};
}(std::make_index_sequence<field_count<T>>{});

template <class T, class Src>
bool read_object_form(Src& src, T& out) {
    constexpr std::size_t n = field_count<T>;
    static_assert(n <= 64, "records hold at most 64 keys");
    constexpr auto& readers = field_readers<T, Src>;
    typename Src::ObjectCursor c;
    if (!src.begin_object(c)) return false;
    std::uint64_t seen = 0;
    for (;;) {
        bool more = false;
        std::string_view key;
        if (!src.next_key(c, more, key)) return false;
        if (!more) break;
        const std::size_t i = match_key<T>(key);
        if (i == n) {
            if (!src.colon()) return false;
            if (!src.skip_value()) {
                src.push_key(key);
                return false;
            }
            continue;
        }
        if constexpr (Src::is_text) {
            if (seen >> i & 1) return src.fail_content_at_peek(duplicate_field_text(field_keys<T>[i]));
        }
        if (!src.colon()) return false;
        if (!readers[i](src, out)) {
            src.push_key(field_keys<T>[i]);
            return false;
        }
        seen |= std::uint64_t(1) << i;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (!(seen >> i & 1) && field_presence<T>[i] == Presence::required)
            return src.fail_content_at_peek(missing_field_text(field_keys<T>[i]));
    return src.end_object(c);
}

template <class T, class Src>
bool read_array_form(Src& src, T& out) {
    constexpr std::size_t n = field_count<T>;
    constexpr auto& readers = field_readers<T, Src>;
    typename Src::ArrayCursor c;
    if (!src.begin_array(c)) return false;
    for (std::size_t i = 0; i < n; ++i) {
        bool more = false;
        if (!src.next_element(c, more)) return false;
        if (!more) {
            for (std::size_t j = i; j < n; ++j)
                if (field_presence<T>[j] != Presence::defaulted)
                    return src.fail_content_at_peek(invalid_length_text<T>(j));
            return src.end_array(c);
        }
        if (!readers[i](src, out)) {
            src.push_index(i);
            return false;
        }
    }
    return src.end_record_array(c);
}

template <class T, class Src>
bool read_record_fields(Src& src, T& out) {
    switch (src.peek()) {
    case Kind::object: return read_object_form(src, out);
    case Kind::array: return read_array_form(src, out);
    default: return src.fail_invalid_type(type_expected<T>());
    }
}

template <class T, std::size_t I>
bool member_written(const T& v, WriteMode mode) {
    constexpr auto& f = std::get<I>(Schema<T>::fields);
    constexpr FieldOptions o = f.options;
    if constexpr (o.emit == Emit::never) return false;
    if (mode == WriteMode::answer && o.secret) return false;
    const auto& value = v.*(f.member);
    if constexpr (o.emit == Emit::omit_if_absent) {
        return value.has_value();
    } else if constexpr (o.emit == Emit::omit_if_empty) {
        return !value.empty();
    } else if constexpr (o.emit == Emit::omit_if_null) {
        return !value.is_null();
    } else {
        return true;
    }
}

template <class T, class Sink, std::size_t I>
void write_member(Sink& s, const T& v, WriteMode mode) {
    if (!member_written<T, I>(v, mode)) return;
    constexpr auto& f = std::get<I>(Schema<T>::fields);
    using M = typename std::remove_cvref_t<decltype(f)>::Member;
    s.key(f.key);
    Codec<M>::write(s, v.*(f.member), mode);
}

// Per-field tables, for writers that choose the order of the members.
template <class T>
inline constexpr auto member_checks = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<bool (*)(const T&, WriteMode), sizeof...(I)>{&member_written<T, I>...};
}(std::make_index_sequence<field_count<T>>{});

template <class T, class Sink>
inline constexpr auto member_writers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<void (*)(Sink&, const T&, WriteMode), sizeof...(I)>{&write_member<T, Sink, I>...};
}(std::make_index_sequence<field_count<T>>{});

template <class T, class Sink>
void write_record(Sink& s, const T& v, WriteMode mode) {
    s.begin_object();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (write_member<T, Sink, I>(s, v, mode), ...);
    }(std::make_index_sequence<field_count<T>>{});
    s.end_object();
}

template <Record T>
struct Codec<T> {
    template <class Src>
    static bool read(Src& src, T& out) {
        if constexpr (RecordWithRaw<T>) {
            typename Schema<T>::raw raw{};
            if (!read_record_fields(src, raw)) return false;
            auto converted = Schema<T>::from_raw(std::move(raw));
            if (!converted) return src.fail_content_here(std::move(converted.error()));
            out = std::move(*converted);
            return true;
        } else {
            return read_record_fields(src, out);
        }
    }
    template <class Sink>
    static void write(Sink& s, const T& v, WriteMode mode) {
        write_record(s, v, mode);
    }
};

// ---- scalars ---------------------------------------------------------------

template <>
struct Codec<std::string> {
    template <class Src>
    static bool read(Src& src, std::string& out) {
        if (src.peek() != Kind::string) return src.fail_invalid_type(Expected{"a string"});
        return src.read_string(out);
    }
    template <class Sink>
    static void write(Sink& s, const std::string& v, WriteMode) {
        s.string(v);
    }
};

template <>
struct Codec<bool> {
    template <class Src>
    static bool read(Src& src, bool& out) {
        if (src.peek() != Kind::boolean) return src.fail_invalid_type(Expected{"a boolean"});
        return src.read_bool(out);
    }
    template <class Sink>
    static void write(Sink& s, bool v, WriteMode) {
        s.boolean(v);
    }
};

template <class I>
constexpr std::string_view integer_name() {
    constexpr bool s = std::is_signed_v<I>;
    switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
    }
}

template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Codec<I> {
    template <class Src>
    static bool read(Src& src, I& out) {
        constexpr Expected what{integer_name<I>()};
        if (src.peek() != Kind::number) return src.fail_invalid_type(what);
        Number n;
        if (!src.read_number(n)) return false;
        switch (n.type) {
        case Number::Type::u64:
            if (n.u > std::uint64_t(std::numeric_limits<I>::max())) return src.fail_number_value(n, what);
            out = static_cast<I>(n.u);
            return true;
        case Number::Type::i64:
            if constexpr (std::is_unsigned_v<I>) {
                return src.fail_number_value(n, what);
            } else {
                if (n.i < std::int64_t(std::numeric_limits<I>::min())) return src.fail_number_value(n, what);
                out = static_cast<I>(n.i);
                return true;
            }
        case Number::Type::f64: break;
        }
        return src.fail_content_here(invalid_type_text(describe_number(n), what));
    }
    template <class Sink>
    static void write(Sink& s, I v, WriteMode) {
        if constexpr (std::is_signed_v<I>)
            s.i64(v);
        else
            s.u64(v);
    }
};

template <>
struct Codec<double> {
    template <class Src>
    static bool read(Src& src, double& out) {
        if (src.peek() != Kind::number) return src.fail_invalid_type(Expected{"f64"});
        Number n;
        if (!src.read_number(n)) return false;
        out = n.type == Number::Type::u64 ? double(n.u) : n.type == Number::Type::i64 ? double(n.i) : n.f;
        return true;
    }
    template <class Sink>
    static void write(Sink& s, double v, WriteMode) {
        s.f64(v);
    }
};

// ---- enumerations written as texts -------------------------------------------

template <TextEnum E>
std::string one_of_text() {
    constexpr auto& names = EnumSchema<E>::names;
    std::string s;
    if (names.size() == 1) return "`" + std::string(names[0]) + "`";
    if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    s = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) s += ", ";
        s += '`';
        s += names[i];
        s += '`';
    }
    return s;
}

template <TextEnum E>
std::optional<E> enum_from_name(std::string_view name) {
    constexpr auto& names = EnumSchema<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<E>(i);
    return std::nullopt;
}

template <TextEnum E>
std::string unknown_variant_text(std::string_view name) {
    return "unknown variant `" + std::string(name) + "`, expected " + one_of_text<E>();
}

template <TextEnum E>
struct Codec<E> {
    // A text naming the variant, or an object whose single key names it and
    // whose value is null.
    template <class Src>
    static bool read(Src& src, E& out) {
        if constexpr (Src::is_text)
            return read_text(src, out);
        else
            return read_value(src, out);
    }

    template <class Src>
    static bool lookup(Src& src, const std::string& name, E& out) {
        auto v = enum_from_name<E>(name);
        if (!v) return src.fail_content_here(unknown_variant_text<E>(name));
        out = *v;
        return true;
    }

    template <class Src>
    static bool read_text(Src& src, E& out) {
        std::string name;
        switch (src.peek()) {
        case Kind::string:
            if (!src.read_string(name)) return false;
            return lookup(src, name, out);
        case Kind::object: {
            typename Src::ObjectCursor c;
            if (!src.begin_object(c)) return false;
            if (src.peek() != Kind::string) return src.fail_invalid_type(Expected{"variant identifier"});
            if (!src.read_string(name) || !lookup(src, name, out) || !src.colon()) return false;
            if (src.peek() != Kind::null) return src.fail_invalid_type(Expected{"unit"});
            if (!src.read_null()) return false;
            return src.end_variant_object(c);
        }
        case Kind::end: return src.fail_syntax_at_peek(syntax::eof_value);
        default: return src.fail_syntax_at_peek(syntax::expected_value);
        }
    }

    template <class Src>
    static bool read_value(Src& src, E& out) {
        auto& v = src.current();
        if (v.is_string()) return lookup(src, v.template get_ref<const std::string&>(), out);
        if (v.is_object()) {
            if (v.size() != 1) return src.fail_content_here("invalid value: map, expected map with a single key");
            auto& entry = *v.template get_ref<nlohmann::ordered_json::object_t&>().begin();
            if (!lookup(src, entry.first, out)) return false;
            if (!entry.second.is_null()) {
                src.set_current(entry.second);
                return src.fail_invalid_type(Expected{"unit"});
            }
            return true;
        }
        return src.fail_invalid_type(Expected{"string or map"});
    }

    template <class Sink>
    static void write(Sink& s, E v, WriteMode) {
        s.string(EnumSchema<E>::names[static_cast<std::size_t>(v)]);
    }
};

// ---- wrappers and collections --------------------------------------------------

template <class T>
struct Codec<std::optional<T>> {
    template <class Src>
    static bool read(Src& src, std::optional<T>& out) {
        if (src.peek() == Kind::null) {
            out.reset();
            return src.read_null();
        }
        return Codec<T>::read(src, out.emplace());
    }
    template <class Sink>
    static void write(Sink& s, const std::optional<T>& v, WriteMode mode) {
        if (v)
            Codec<T>::write(s, *v, mode);
        else
            s.null();
    }
};

template <class T>
struct Codec<Tristate<T>> {
    template <class Src>
    static bool read(Src& src, Tristate<T>& out) {
        if (src.peek() == Kind::null) {
            out.set_null();
            return src.read_null();
        }
        return Codec<T>::read(src, out.emplace());
    }
    template <class Sink>
    static void write(Sink& s, const Tristate<T>& v, WriteMode mode) {
        if (v.has_value())
            Codec<T>::write(s, v.value(), mode);
        else
            s.null();
    }
};

template <class T>
struct Codec<std::vector<T>> {
    template <class Src>
    static bool read(Src& src, std::vector<T>& out) {
        out.clear();
        if (src.peek() != Kind::array) return src.fail_invalid_type(Expected{"a sequence"});
        typename Src::ArrayCursor c;
        if (!src.begin_array(c)) return false;
        for (std::size_t i = 0;; ++i) {
            bool more = false;
            if (!src.next_element(c, more)) return false;
            if (!more) break;
            if (!Codec<T>::read(src, out.emplace_back())) {
                src.push_index(i);
                return false;
            }
        }
        return src.end_array(c);
    }
    template <class Sink>
    static void write(Sink& s, const std::vector<T>& v, WriteMode mode) {
        s.begin_array();
        for (const auto& e : v) {
            s.element();
            Codec<T>::write(s, e, mode);
        }
        s.end_array();
    }
};

template <class T>
struct Codec<OrderedMap<T>> {
    // A name given twice keeps its first place and takes the later value.
    template <class Src>
    static bool read(Src& src, OrderedMap<T>& out) {
        out.clear();
        if (src.peek() != Kind::object) return src.fail_invalid_type(Expected{"a map"});
        typename Src::ObjectCursor c;
        if (!src.begin_object(c)) return false;
        for (;;) {
            bool more = false;
            std::string_view key_view;
            if (!src.next_key(c, more, key_view)) return false;
            if (!more) break;
            std::string key(key_view);
            if (!src.colon()) return false;
            T value{};
            if (!Codec<T>::read(src, value)) {
                src.push_key(key);
                return false;
            }
            out.insert_or_assign(std::move(key), std::move(value));
        }
        return src.end_object(c);
    }
    template <class Sink>
    static void write(Sink& s, const OrderedMap<T>& v, WriteMode mode) {
        s.begin_object();
        for (const auto& [k, e] : v) {
            s.key(k);
            Codec<T>::write(s, e, mode);
        }
        s.end_object();
    }
};

template <class Sink>
void write_json(Sink& s, const nlohmann::ordered_json& v) {
    using Json = nlohmann::ordered_json;
    switch (v.type()) {
    case Json::value_t::null: s.null(); return;
    case Json::value_t::boolean: s.boolean(v.get<bool>()); return;
    case Json::value_t::number_unsigned: s.u64(v.get<std::uint64_t>()); return;
    case Json::value_t::number_integer: s.i64(v.get<std::int64_t>()); return;
    case Json::value_t::number_float: s.f64(v.get<double>()); return;
    case Json::value_t::string: s.string(v.get_ref<const std::string&>()); return;
    case Json::value_t::array:
        s.begin_array();
        for (const auto& e : v) {
            s.element();
            write_json(s, e);
        }
        s.end_array();
        return;
    case Json::value_t::object:
        s.begin_object();
        for (const auto& [k, e] : v.items()) {
            s.key(k);
            write_json(s, e);
        }
        s.end_object();
        return;
    default: s.null(); return;
    }
}

template <>
struct Codec<RawJson> {
    template <class Src>
    static bool read(Src& src, RawJson& out) {
        nlohmann::ordered_json v;
        if (!src.parse_value(v)) return false;
        out = RawJson(std::move(v));
        return true;
    }
    template <class Sink>
    static void write(Sink& s, const RawJson& v, WriteMode) {
        write_json(s, v.get());
    }
};

}  // namespace detail
}  // namespace kestrova::record
