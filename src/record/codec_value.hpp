/*
 * Maps single C++ types to JSON-like values and back. Readers pull from a source and return false
 * once it has recorded an error; lists, maps and pairs then add the failing index or key, so the
 * error path grows from the inside out. Writers push into a sink and report nothing back. Wrappers
 * and collections call the codec of their element type, which is how nested types work without
 * further code. After a failed read the output may be half filled and must be dropped.
 */
#pragma once

// Scalars, enumerations written as texts, optional and three-state values,
// lists, maps, pairs and raw JSON values.

#include "record/codec.hpp"

namespace kestrova::record::detail {

// ---- scalars ---------------------------------------------------------------

// The kind of the current value as a reader that wants `wanted` sees it. A
// source whose scalars carry no type of their own (YAML) answers per request.
template <class Src>
Kind peek_as(Src& src, Kind wanted) {
    if constexpr (requires { src.peek_as(wanted); })
        return src.peek_as(wanted);
    else
        return src.peek();
}

template <>
struct Codec<std::string> {
    template <class Src>
    static bool read(Src& src, std::string& out) {
        if (peek_as(src, Kind::string) != Kind::string) return src.fail_invalid_type(Expected{"a string"});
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
        if (peek_as(src, Kind::boolean) != Kind::boolean) return src.fail_invalid_type(Expected{"a boolean"});
        return src.read_bool(out);
    }
    template <class Sink>
    static void write(Sink& s, bool v, WriteMode) {
        s.boolean(v);
    }
};

// Gives the type name used in error texts from size and sign, for example `i16` for std::int16_t;
// the default stands for eight bytes.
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
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) struct Codec<I> {
    template <class Src>
    static bool read(Src& src, I& out) {
        constexpr Expected what{integer_name<I>()};
        if (peek_as(src, Kind::number) != Kind::number) return src.fail_invalid_type(what);
        Number n;
        if (!src.read_number(n)) return false;
        switch (n.type) {
        case Number::Type::u64:
            // For std::uint8_t the limit is 255, so 300 is refused and 255 passes. The comparison
            // is unsigned, which is exact because a maximum is never negative.
            if (n.u > std::uint64_t(std::numeric_limits<I>::max())) return src.fail_number_value(n, what);
            out = static_cast<I>(n.u);
            return true;
        case Number::Type::i64:
            if constexpr (std::is_unsigned_v<I>) {
                return src.fail_number_value(n, what);
            } else {
                // Only the lower bound is tested: -129 fails for std::int8_t. The source must
                // therefore deliver non-negative integers as u64.
                if (n.i < std::int64_t(std::numeric_limits<I>::min())) return src.fail_number_value(n, what);
                out = static_cast<I>(n.i);
                return true;
            }
        case Number::Type::f64: break;
        }
        // A number of floating type is a type error, even 3.0; nothing is rounded to fit.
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
        if (peek_as(src, Kind::number) != Kind::number) return src.fail_invalid_type(Expected{"f64"});
        Number n;
        if (!src.read_number(n)) return false;
        // Integers are accepted too. Above 2^53 they may be rounded: 9007199254740993 becomes
        // 9007199254740992.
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
    // The wording depends on the count: `a` alone, `a` or `b` for two, otherwise a list after "one
    // of".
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

// A name's position in the table is the enumerator's value, so enumerators must count up from 0 in
// the order of `names`. Comparison is exact, including case.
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
        // The forms are split because a text source has to take the object apart token by token,
        // while a value source can inspect it whole.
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
            // The name is checked before the value, so `{"x": 5}` with an unknown x complains
            // about x.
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
            // Covers the empty object as well, so begin() below has an entry to point to.
            if (v.size() != 1) return src.fail_content_here("invalid value: map, expected map with a single key");
            auto& entry = *v.template get_ref<nlohmann::ordered_json::object_t&>().begin();
            if (!lookup(src, entry.first, out)) return false;
            if (!entry.second.is_null()) {
                // Points the source at the entry's value, so that the error describes it and not
                // the object.
                src.set_current(entry.second);
                return src.fail_invalid_type(Expected{"unit"});
            }
            return true;
        }
        return src.fail_invalid_type(Expected{"string or map"});
    }

    template <class Sink>
    static void write(Sink& s, E v, WriteMode) {
        // The inverse of enum_from_name; v must be an enumerator that has a name, as its value is
        // the index.
        s.string(EnumSchema<E>::names[static_cast<std::size_t>(v)]);
    }
};

// ---- wrappers and collections --------------------------------------------------

template <class T>
struct Codec<std::optional<T>> {
    template <class Src>
    static bool read(Src& src, std::optional<T>& out) {
        // Null has to be caught before the inner codec, which may refuse it as a wrong type. A
        // missing key does not get here: the record reader then leaves the member as it was.
        if (src.peek() == Kind::null) {
            out.reset();
            return src.read_null();
        }
        // emplace starts from a fresh T, so nothing of an earlier value survives in fields that
        // the input leaves out.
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
        // Null is stored as a state of its own. The third state, no key at all, comes from this
        // codec not being called, so the member keeps what it was built with.
        if (src.peek() == Kind::null) {
            out.set_null();
            return src.read_null();
        }
        return Codec<T>::read(src, out.emplace());
    }
    template <class Sink>
    static void write(Sink& s, const Tristate<T>& v, WriteMode mode) {
        // Whatever has no value comes out as null; whether an absent member is written at all is
        // settled before, by its emit rule.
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
            // The element is built in place at the end; when reading it fails, it stays there half
            // read and the index i, counted from 0, joins the path.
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
            // The view comes from the source, and reading goes on before the key is used; the copy
            // does not depend on it.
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

// A name-ordered map is written as an object in key order (write only).
template <class T>
struct Codec<std::map<std::string, T>> {
    // There is no read, so a record with such a field can only be written: building its readers
    // would fail to compile.
    template <class Sink>
    static void write(Sink& s, const std::map<std::string, T>& v, WriteMode mode) {
        s.begin_object();
        for (const auto& [k, e] : v) {
            s.key(k);
            Codec<T>::write(s, e, mode);
        }
        s.end_object();
    }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
    // A two-element array.
    template <class Src>
    static bool read(Src& src, std::pair<A, B>& out) {
        constexpr Expected what{"a tuple of size 2"};
        if (src.peek() != Kind::array) return src.fail_invalid_type(what);
        typename Src::ArrayCursor c;
        if (!src.begin_array(c)) return false;
        bool more = false;
        // Both elements are required: `[1]` fails at i = 1 with "invalid length 1".
        for (std::size_t i = 0; i < 2; ++i) {
            if (!src.next_element(c, more)) return false;
            if (!more)
                return src.fail_content_at_peek("invalid length " + std::to_string(i) + ", expected " + what.text());
            const bool ok = i == 0 ? Codec<A>::read(src, out.first) : Codec<B>::read(src, out.second);
            if (!ok) {
                src.push_index(i);
                return false;
            }
        }
        return src.end_record_array(c);
    }
    template <class Sink>
    static void write(Sink& s, const std::pair<A, B>& v, WriteMode mode) {
        s.begin_array();
        s.element();
        Codec<A>::write(s, v.first, mode);
        s.element();
        Codec<B>::write(s, v.second, mode);
        s.end_array();
    }
};

// Hands each number to the sink in the type the document holds, so large unsigned values do not
// pass through a signed or floating type. Nested lists and objects recurse, one call per level.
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
    // Left for nlohmann's binary and discarded types, which have no JSON text.
    default: s.null(); return;
    }
}

// A JSON document held as the record's own value, for callers that edit it.
template <>
struct Codec<nlohmann::ordered_json> {
    template <class Src>
    static bool read(Src& src, nlohmann::ordered_json& out) {
        return src.parse_value(out);
    }
    // The mode is ignored: no part of a raw document is held back in an answer, so a secret one
    // needs the mark on its field.
    template <class Sink>
    static void write(Sink& s, const nlohmann::ordered_json& v, WriteMode) {
        write_json(s, v);
    }
};

template <>
struct Codec<RawJson> {
    template <class Src>
    static bool read(Src& src, RawJson& out) {
        // Parsed aside, so `out` is replaced only once the whole value was read.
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

}  // namespace kestrova::record::detail
