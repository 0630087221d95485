/*
 * Turns a record's Schema declaration into compile-time tables of keys, presence rules, readers
 * and writers, all indexed by the field's position. Codec<T> reads through read_record_fields,
 * which picks the object or array form from the kind of the current value; an object key is
 * matched to an index, while an array element's position is the index. A reader returns false
 * after the source has recorded an error, and the levels above add their key or index to the path.
 * Writing visits the fields in declaration order and asks member_written about each.
 */
#pragma once

// Records read and written by their declaration: key matching, the object and
// array forms with their missing-key rules, and the write rules of each field.

#include "record/codec.hpp"
#include "record/read_error.hpp"

namespace kestrova::record::detail {

// ---- record tables -------------------------------------------------------

template <class T>
using FieldsOf = std::remove_cvref_t<decltype(Schema<T>::fields)>;

template <class T>
inline constexpr std::size_t field_count = std::tuple_size_v<FieldsOf<T>>;

template <class T>
inline constexpr auto field_keys = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string_view, sizeof...(I)>{std::get<I>(Schema<T>::fields).key...};
}
(std::make_index_sequence<field_count<T>>{});

template <class T>
inline constexpr auto field_presence = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Presence, sizeof...(I)>{std::get<I>(Schema<T>::fields).options.presence...};
}
(std::make_index_sequence<field_count<T>>{});

// Names the record in error texts: the schema's own `type_text` where it has one, else "struct "
// and its type name.
template <class T>
Expected type_expected() {
    if constexpr (requires { Schema<T>::type_text; })
        return Expected{Schema<T>::type_text};
    else
        return Expected{"struct ", Schema<T>::type_name};
}

// Returns field_count<T> for an unknown key, which callers must test before using the index in a
// table.
template <class T>
std::size_t match_key(std::string_view key) {
    constexpr auto& keys = field_keys<T>;
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i].size() == key.size() && keys[i] == key) return i;
    return keys.size();
}

inline std::string missing_field_text(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
inline std::string duplicate_field_text(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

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
}
(std::make_index_sequence<field_count<T>>{});

// Fields whose key is missing are not touched, so a defaulted one keeps the value `out` came in
// with. Keys may come in any order, and unknown ones are skipped.
template <class T, class Src>
bool read_object_form(Src& src, T& out) {
    constexpr std::size_t n = field_count<T>;
    // `seen` has one bit per field, so a 65th field would have none.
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
        // Only known keys are checked. Where the source allows duplicates, the value is read into
        // the same member again.
        if ((seen >> i & 1) && src.rejects_duplicate_keys())
            return src.fail_content_at_peek(duplicate_field_text(field_keys<T>[i]));
        if (!src.colon()) return false;
        if (!readers[i](src, out)) {
            // Added while the failure travels outwards, so the innermost key comes first.
            src.push_key(field_keys<T>[i]);
            return false;
        }
        seen |= std::uint64_t(1) << i;
    }
    // Only `required` fails here; the array form is stricter and lets only `defaulted` fields be
    // missing.
    for (std::size_t i = 0; i < n; ++i)
        if (!(seen >> i & 1) && field_presence<T>[i] == Presence::required)
            return src.fail_content_at_peek(missing_field_text(field_keys<T>[i]));
    return src.end_object(c);
}

// Elements fill the fields by position, so reordering a declaration changes what an array means.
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
            // The remaining fields must all be defaulted. With three fields, one element and only
            // field 1 defaulted, j passes 1 and stops at 2: "invalid length 2".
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
    // Every field has its element now; one more is for the source to judge.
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

// Decides whether a field appears at all: `never` holds in both modes, `secret` only in answers,
// and the omit rules look at the value.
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
    } else if constexpr (o.emit == Emit::omit_if_false) {
        return bool(value);
    } else {
        return true;
    }
}

// Key and value are written together or not at all, so a skipped field leaves no trace in the
// sink.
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
}
(std::make_index_sequence<field_count<T>>{});

template <class T, class Sink>
inline constexpr auto member_writers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<void (*)(Sink&, const T&, WriteMode), sizeof...(I)>{&write_member<T, Sink, I>...};
}
(std::make_index_sequence<field_count<T>>{});

template <class T, class Sink>
void write_record(Sink& s, const T& v, WriteMode mode) {
    s.begin_object();
    // The comma fold runs left to right, which gives the output the declaration order.
    [&]<std::size_t... I>(std::index_sequence<I...>) { (write_member<T, Sink, I>(s, v, mode), ...); }
    (std::make_index_sequence<field_count<T>>{});
    s.end_object();
}

template <Record T>
struct Codec<T> {
    template <class Src>
    static bool read(Src& src, T& out) {
        if constexpr (RecordWithRaw<T>) {
            // The raw form is read by its own schema, then converted; `out` changes only when
            // from_raw succeeds, so a refused conversion leaves it as it was.
            typename Schema<T>::raw raw{};
            if (!read_record_fields(src, raw)) return false;
            auto converted = Schema<T>::from_raw(std::move(raw));
            if (!converted) return src.fail_content_here(std::move(converted.error().text));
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

}  // namespace kestrova::record::detail
