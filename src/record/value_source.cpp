/*
 * Answers the record readers' calls from a parsed document, where a current pointer takes the
 * place of a text position. The cursor steps move that pointer to each child, and the read and
 * failure methods act on whatever it points to. Errors gather path segments from the inside out
 * until they are taken.
 */
#include "record/value_source.hpp"

#include <algorithm>

namespace kestrova::record {

Kind ValueSource::peek() const {
    switch (cur_->type()) {
    case Json::value_t::null: return Kind::null;
    case Json::value_t::boolean: return Kind::boolean;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return Kind::number;
    case Json::value_t::string: return Kind::string;
    case Json::value_t::array: return Kind::array;
    case Json::value_t::object: return Kind::object;
    // Binary and discarded values have no JSON text form.
    default: return Kind::other;
    }
}

bool ValueSource::read_number(Number& out) {
    switch (cur_->type()) {
    case Json::value_t::number_unsigned:
        out.type = Number::Type::u64;
        out.u = cur_->get<std::uint64_t>();
        break;
    case Json::value_t::number_integer: {
        std::int64_t v = cur_->get<std::int64_t>();
        // Non-negative integers come out as u64 however the document stores them, matching the
        // text reader: 5 is u64 and -5 is i64.
        if (v >= 0) {
            out.type = Number::Type::u64;
            out.u = std::uint64_t(v);
        } else {
            out.type = Number::Type::i64;
            out.i = v;
        }
        break;
    }
    // Taken to be a float, so the caller must have seen Kind::number first.
    default:
        out.type = Number::Type::f64;
        out.f = cur_->get<double>();
        break;
    }
    return true;
}

std::string describe_value(const nlohmann::ordered_json& v) {
    using Json = nlohmann::ordered_json;
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: {
        // Goes through describe_number so that floats read the same in messages from either
        // source.
        Number n;
        n.type = Number::Type::f64;
        n.f = v.get<double>();
        return describe_number(n);
    }
    case Json::value_t::string: return describe_string(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
    }
}

bool ValueSource::fail_content_here(std::string text) {
    error_.category = ReadError::Category::content;
    error_.text = std::move(text);
    // Zero line and column mean that there is no position.
    error_.line = 0;
    error_.column = 0;
    error_.path.clear();
    return false;
}

bool ValueSource::fail_invalid_type(const Expected& what) {
    return fail_content_here(invalid_type_text(describe_value(*cur_), what));
}

bool ValueSource::fail_number_value(const Number& n, const Expected& what) {
    return fail_content_here(invalid_value_text(describe_number(n), what));
}

// `c.next` counts the elements already taken. With two taken out of three, it fails with "invalid
// length 3".
bool ValueSource::end_record_array(ArrayCursor& c) {
    if (c.next >= c.array->size()) return true;
    return fail_content_here("invalid length " + std::to_string(c.array->size()) +
                             ", expected fewer elements in array");
}

ReadError ValueSource::take_error() {
    ReadError e = std::move(error_);
    // Segments were pushed innermost first; callers get the outermost first.
    std::reverse(e.path.begin(), e.path.end());
    error_ = ReadError{};
    return e;
}

}  // namespace kestrova::record
