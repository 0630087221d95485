/*
 * Feeds the record readers from a parsed YAML tree by moving one pointer, `cur_`, over its nodes:
 * the array and object steps move it, and the peek and read methods look at the node it stands on.
 * The nodes are borrowed, so the tree must outlive the source and the key views it gives out.
 * Because a YAML scalar has no type, `peek_as` decides whether its text suits the wanted kind, and
 * the read methods then convert without reporting a mismatch. A failure is kept in `error_` until
 * `take_error` hands it over.
 */
#include "yaml/record_source.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include <nlohmann/json.hpp>

namespace kestrova::yaml {

namespace {

using record::Kind;

bool is_plain(const Node& n) { return n.is_scalar() && n.style == Node::Style::plain; }

// A plain run of decimal digits, a leading "+" allowed, that fits 64 bits.
std::optional<std::uint64_t> plain_unsigned(const Node& n) {
    if (!is_plain(n)) return std::nullopt;
    std::string_view digits = n.value;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t v = 0;
    // The end check refuses "12a"; from_chars itself refuses a minus sign, a second "+" and a
    // value above 64 bits. "+007" gives 7.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return v;
}

std::optional<bool> plain_boolean(const Node& n) {
    if (!is_plain(n)) return std::nullopt;
    if (n.value == "true" || n.value == "True" || n.value == "TRUE") return true;
    if (n.value == "false" || n.value == "False" || n.value == "FALSE") return false;
    return std::nullopt;
}

std::string describe(const Node& n) {
    switch (n.kind) {
    case Node::Kind::sequence: return "sequence";
    case Node::Kind::mapping: return "map";
    case Node::Kind::scalar: break;
    }
    return record::describe_string(n.value);
}

nlohmann::ordered_json to_json(const Node& n) {
    switch (n.kind) {
    case Node::Kind::sequence: {
        auto out = nlohmann::ordered_json::array();
        for (const auto& item : n.items) out.push_back(to_json(item));
        return out;
    }
    case Node::Kind::mapping: {
        auto out = nlohmann::ordered_json::object();
        // A repeated key keeps its first position but takes the last value: a: 1, b: 2, a: 3
        // becomes {"a":"3","b":"2"}.
        for (const auto& [k, v] : n.entries) out[k.value] = to_json(v);
        return out;
    }
    case Node::Kind::scalar: break;
    }
    if (n.is_null()) return nullptr;
    // Numbers and booleans stay texts, since no reader has asked for a kind here: 42 becomes "42".
    return n.value;
}

}  // namespace

Kind RecordSource::peek() const {
    switch (cur_->kind) {
    case Node::Kind::sequence: return Kind::array;
    case Node::Kind::mapping: return Kind::object;
    case Node::Kind::scalar: break;
    }
    return cur_->is_null() ? Kind::null : Kind::string;
}

Kind RecordSource::peek_as(Kind wanted) const {
    if (!cur_->is_scalar()) return peek();
    switch (wanted) {
    // A plain ~ counts as a text when a text is wanted, while the default branch would report it
    // as null.
    case Kind::string: return Kind::string;
    case Kind::number: return plain_unsigned(*cur_) ? Kind::number : Kind::string;
    case Kind::boolean: return plain_boolean(*cur_) ? Kind::boolean : Kind::string;
    default: return peek();
    }
}

bool RecordSource::read_bool(bool& out) {
    out = plain_boolean(*cur_).value_or(false);
    return true;
}

bool RecordSource::read_number(record::Number& out) {
    out.type = record::Number::Type::u64;
    out.u = plain_unsigned(*cur_).value_or(0);
    return true;
}

bool RecordSource::end_record_array(ArrayCursor& c) {
    // Reading 2 elements of a 5-element array leaves `next` at 2, and the error names the full
    // length, 5.
    if (c.next >= c.array->items.size()) return true;
    return fail_content_here("invalid length " + std::to_string(c.array->items.size()) +
                             ", expected fewer elements in array");
}

bool RecordSource::next_key(ObjectCursor& c, bool& more, std::string_view& key) {
    more = c.next < c.object->entries.size();
    if (!more) return true;
    const auto& [k, v] = c.object->entries[c.next++];
    if (!k.is_scalar()) {
        // Point at the key, so that the error describes it and not the value visited before.
        cur_ = &k;
        return fail_invalid_type(record::Expected{"field identifier"});
    }
    key = k.value;
    cur_ = &v;
    return true;
}

bool RecordSource::parse_value(nlohmann::ordered_json& out) {
    out = to_json(*cur_);
    return true;
}

bool RecordSource::fail_content_here(std::string text) {
    error_.category = record::ReadError::Category::content;
    error_.text = std::move(text);
    // A new failure starts with an empty path; push_key and push_index add to it afterwards.
    error_.path.clear();
    return false;
}

bool RecordSource::fail_invalid_type(const record::Expected& what) {
    return fail_content_here(record::invalid_type_text(describe(*cur_), what));
}

bool RecordSource::fail_number_value(const record::Number& n, const record::Expected& what) {
    return fail_content_here(record::invalid_value_text(record::describe_number(n), what));
}

record::ReadError RecordSource::take_error() {
    record::ReadError e = std::move(error_);
    // Path parts are pushed from the innermost outwards, so they are turned round to read from the
    // root.
    std::reverse(e.path.begin(), e.path.end());
    error_ = record::ReadError{};
    return e;
}

}  // namespace kestrova::yaml
