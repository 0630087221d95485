/*
 * Declares plain structs and, beside them, the schema specializations that tie each JSON key to a
 * member pointer and its markers, so the structs carry no reading or writing code. The order of a
 * field list is also the order of the array form and of the written keys, so moving an entry
 * changes both. Counted takes an extra step: JSON is read into CountedRaw, and from_raw then
 * checks and converts it. The tests quote the type names, field counts and defaults set here.
 */
#pragma once

// Small records declared only for the engine's tests: each exercises one group
// of rules (required keys and defaults, optional keys without a default, widths,
// enumerations, maps, raw values, three-state fields, intermediate forms).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "record/ordered_map.hpp"
#include "record/raw_json.hpp"
#include "record/read_error.hpp"
#include "record/schema.hpp"
#include "record/tristate.hpp"

namespace kestrova::record::testing {

struct Rule {
    std::string id, label, direction;
    std::uint16_t localPort = 0;
    // Stays localhost when the key is missing, since the field list does not mark it required.
    std::string remoteHost = "localhost";
    std::uint16_t remotePort = 0;
    bool autoStart = false;
    friend bool operator==(const Rule&, const Rule&) = default;
};

enum class Engine { mysql, postgres, redis };
enum class Flow { go, stop };

struct Gadget {
    std::string name;
    std::optional<std::string> note;     // no default: required in the array form
    std::optional<std::string> comment;  // default: absent
    std::int32_t order = 0;
    std::int64_t stamp = 0;
    std::uint32_t size = 14;
    double ratio = 1.0;
    std::vector<std::string> tags;
    OrderedMap<std::string> env;
    std::optional<Engine> engine;
    std::optional<Rule> rule;
    RawJson layout;
    std::string payload;
    std::string token;
    friend bool operator==(const Gadget&, const Gadget&) = default;
};

// Each member tells a missing key, an explicit null and a value apart, which std::optional could
// not do.
struct Update {
    Tristate<std::string> name;
    Tristate<std::vector<Rule>> rules;
    Tristate<std::uint64_t> delay;
    Tristate<Engine> engine;
};

struct Single {
    std::string key;
};

struct Counted {
    std::string text;
    std::uint32_t count = 0;
};
struct CountedRaw {
    std::string text;
    // Signed and wider than Counted::count, so a negative number gets through reading and reaches
    // from_raw.
    std::int64_t count = 0;
};

}  // namespace kestrova::record::testing

namespace kestrova::record {

template <>
struct Schema<testing::Rule> {
    // Refusals print this name and not the C++ one, as in "expected struct SshTunnelRule".
    static constexpr std::string_view type_name = "SshTunnelRule";
    static constexpr auto fields = record::fields(
        field("id", &testing::Rule::id, required), field("label", &testing::Rule::label, required),
        field("direction", &testing::Rule::direction, required),
        field("localPort", &testing::Rule::localPort, required), field("remoteHost", &testing::Rule::remoteHost),
        field("remotePort", &testing::Rule::remotePort, required), field("autoStart", &testing::Rule::autoStart));
};

template <>
struct EnumSchema<testing::Engine> {
    // Names follow the order of the enumerators: redis has value 2 and is names[2].
    static constexpr std::array<std::string_view, 3> names = {"mysql", "postgres", "redis"};
};
template <>
struct EnumSchema<testing::Flow> {
    static constexpr std::array<std::string_view, 2> names = {"go", "stop"};
};

template <>
struct Schema<testing::Gadget> {
    using G = testing::Gadget;
    static constexpr std::string_view type_name = "Gadget";
    // A missing note reads as absent in the object form, but an array must reach its index, 1. The
    // omit markers act on writing: an unset comment disappears, while an unset engine, which has
    // no marker, is written as null. secret keeps token out of answers but not out of files.
    static constexpr auto fields = record::fields(
        field("name", &G::name, required), field("note", &G::note, no_default),
        field("comment", &G::comment, omit_if_absent), field("order", &G::order), field("stamp", &G::stamp),
        field("size", &G::size), field("ratio", &G::ratio), field("tags", &G::tags), field("env", &G::env),
        field("engine", &G::engine), field("rule", &G::rule, omit_if_absent), field("layout", &G::layout, omit_if_null),
        field("payload", &G::payload, omit_if_empty), field("token", &G::token, omit_if_empty, secret));
};

template <>
struct Schema<testing::Update> {
    using U = testing::Update;
    static constexpr std::string_view type_name = "Update";
    static constexpr auto fields = record::fields(field("name", &U::name), field("rules", &U::rules),
                                                  field("delay", &U::delay), field("engine", &U::engine));
};

template <>
struct Schema<testing::Single> {
    static constexpr std::string_view type_name = "KeyBody";
    static constexpr auto fields = record::fields(field("key", &testing::Single::key, required));
};

template <>
struct Schema<testing::CountedRaw> {
    static constexpr std::string_view type_name = "Raw";
    static constexpr auto fields = record::fields(field("text", &testing::CountedRaw::text, required),
                                                  field("count", &testing::CountedRaw::count));
};

template <>
struct Schema<testing::Counted> {
    using raw = testing::CountedRaw;
    // Runs after the raw record has been read. An empty text is refused with its own message; a
    // negative count is accepted and becomes 0, so -4 gives 0.
    static std::expected<testing::Counted, ReadError> from_raw(testing::CountedRaw&& r) {
        if (r.text.empty()) return std::unexpected(ReadError{.text = "record has no text"});
        return testing::Counted{std::move(r.text), r.count < 0 ? 0u : std::uint32_t(r.count)};
    }
    static constexpr auto fields = record::fields(field("text", &testing::Counted::text),
                                                  field("count", &testing::Counted::count));
};

}  // namespace kestrova::record
