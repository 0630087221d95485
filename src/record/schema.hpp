#pragma once

// How a record is declared: one table per record type, next to its struct.
// Every reader and writer of the record comes from this table (record/engine.hpp).
//
//   template <> struct record::Schema<ForwardedPort> {
//       static constexpr std::string_view type_name = "ForwardedPort";
//       static constexpr auto fields = record::fields(
//           record::field("port", &ForwardedPort::port, record::required),
//           record::field("label", &ForwardedPort::label, record::required));
//   };
//
// A field's missing-key rule:
//   required      a missing key fails with "missing field `key`";
//   (default)     a missing key keeps the value the struct's member initializer gives;
//   no_default    an optional value without a default: absent in the object form,
//                 but the array form must hold its position.
// Its write rule: always (absent optional values as null), omit_if_absent,
// omit_if_empty (texts), omit_if_null (raw JSON), omit_if_false (flags written
// only when true), never (read, never written).
// `secret` keeps the field out of every value answered to a client.
//
// A record read through an intermediate form (legacy keys, migrations) names
// it with `using raw = R;` and `static std::expected<T, ReadError> from_raw(R&&)`,
// whose refusal's text is reported at the record's position; the raw form's
// table then serves reading and the record's own table writing.
//
// Enumerations written as texts declare `record::EnumSchema<E>::names`, the
// texts in the order of the enumerators (0, 1, 2...).

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>

namespace kestrova::record {

enum class Presence : std::uint8_t { defaulted, required, no_default };
enum class Emit : std::uint8_t { always, omit_if_absent, omit_if_empty, omit_if_null, omit_if_false, never };

struct FieldOptions {
    Presence presence = Presence::defaulted;
    Emit emit = Emit::always;
    bool secret = false;
};

struct PresenceTag {
    Presence value;
};
struct EmitTag {
    Emit value;
};
struct SecretTag {};

inline constexpr PresenceTag required{Presence::required};
inline constexpr PresenceTag no_default{Presence::no_default};
inline constexpr EmitTag omit_if_absent{Emit::omit_if_absent};
inline constexpr EmitTag omit_if_empty{Emit::omit_if_empty};
inline constexpr EmitTag omit_if_null{Emit::omit_if_null};
inline constexpr EmitTag omit_if_false{Emit::omit_if_false};
inline constexpr EmitTag never_written{Emit::never};
inline constexpr SecretTag secret{};

constexpr void apply_option(FieldOptions& o, PresenceTag t) { o.presence = t.value; }
constexpr void apply_option(FieldOptions& o, EmitTag t) { o.emit = t.value; }
constexpr void apply_option(FieldOptions& o, SecretTag) { o.secret = true; }

template <class C, class M>
struct Field {
    using Class = C;
    using Member = M;
    std::string_view key;
    M C::*member;
    FieldOptions options;
};

template <class C, class M, class... Opts>
constexpr Field<C, M> field(std::string_view key, M C::*member, Opts... opts) {
    FieldOptions o;
    (apply_option(o, opts), ...);
    return Field<C, M>{key, member, o};
}

template <class... F>
constexpr auto fields(F... f) {
    return std::tuple<F...>{f...};
}

template <class T>
struct Schema;  // specialised per record type

template <class E>
struct EnumSchema;  // specialised per enumeration written as text

// Messages whose kind is named by one of their keys: a record holding a
// std::variant of records, one per kind, in the order of the tag texts.
//
//   template <> struct record::TaggedSchema<WsClientMessage> {
//       static constexpr std::string_view type_name = "WsClientMessage";
//       static constexpr std::string_view tag_key = "type";
//       static constexpr std::array<std::string_view, 2> tags = {"input", "resize"};
//       static constexpr auto variant = &WsClientMessage::message;
//   };
template <class V>
struct TaggedSchema;

template <class T>
concept Record = requires {
    Schema<T>::fields;
};

template <class V>
concept TaggedEnum = requires {
    TaggedSchema<V>::tag_key;
};

template <class T>
concept RecordWithRaw = requires {
    typename Schema<T>::raw;
};

template <class E>
concept TextEnum = requires {
    EnumSchema<E>::names;
};

}  // namespace kestrova::record
