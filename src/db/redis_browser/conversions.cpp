/*
 * Turns a Redis reply, a variant of nil, integer, status, bytes or array, into text, lists, pairs
 * or numbers. to_text is the core: the optional, list and map forms handle their own special
 * shapes first and then pass single values to it. Each form either converts the whole reply or
 * returns a parse error, so one bad element leaves no partial result.
 */
#include "db/redis_browser/conversions.hpp"

#include "util/utf8.hpp"

namespace kestrova::db::redis_browser {

namespace {

std::unexpected<RedisFailure> parse_error(std::string details) {
    return std::unexpected(RedisFailure{driver::redis_parse_error, std::move(details)});
}

// Null when the value holds another alternative, so callers test and read in one step. The
// overload below gives mutable access, which moving texts out requires.
template <class T>
const T* as(const RedisValue& value) {
    return std::get_if<T>(&value.value);
}
template <class T>
T* as(RedisValue& value) {
    return std::get_if<T>(&value.value);
}

// The text of a status line or bulk string, whatever its encoding.
const std::string* string_of(const RedisValue& value) {
    if (const auto* status = as<RedisValue::Status>(value)) return &status->text;
    if (const auto* bytes = as<RedisValue::Bytes>(value)) return &bytes->data;
    return nullptr;
}

}  // namespace

std::expected<std::string, RedisFailure> to_text(RedisValue value) {
    if (const auto* integer = as<std::int64_t>(value)) return std::to_string(*integer);
    if (auto* status = as<RedisValue::Status>(value)) return std::move(status->text);
    // Bytes that are not valid UTF-8 fall through to the error at the end. A status text is taken
    // without that check.
    if (auto* bytes = as<RedisValue::Bytes>(value); bytes && utf8::is_valid(bytes->data)) return std::move(bytes->data);
    // An array of one is unwrapped, however deep: [[5]] gives "5". Nil, an empty array and longer
    // arrays fail.
    if (auto* items = as<RedisValue::Array>(value); items && items->size() == 1)
        return to_text(std::move(items->front()));
    return parse_error("Could not convert to string.");
}

std::expected<std::optional<std::string>, RedisFailure> to_optional_text(RedisValue value) {
    const auto* items = as<RedisValue::Array>(value);
    // This has to come before to_text, which reports both shapes as errors.
    if (as<RedisValue::Nil>(value) || (items && items->empty())) return std::nullopt;
    auto text = to_text(std::move(value));
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<std::string>(std::move(*text));
}

std::expected<std::vector<std::string>, RedisFailure> to_text_list(RedisValue value) {
    if (as<RedisValue::Nil>(value)) return std::vector<std::string>{};
    // A lone bulk string is not accepted as a list, but an integer or status becomes a list of
    // one: 7 gives ["7"].
    if (as<RedisValue::Bytes>(value)) return parse_error("Cannot convert from bytes");
    auto* items = as<RedisValue::Array>(value);
    if (!items) {
        auto one = to_text(std::move(value));
        if (!one) return std::unexpected(std::move(one.error()));
        return std::vector<std::string>{std::move(*one)};
    }
    std::vector<std::string> out;
    out.reserve(items->size());
    for (auto& item : *items) {
        auto text = to_text(std::move(item));
        if (!text) return std::unexpected(std::move(text.error()));
        out.push_back(std::move(*text));
    }
    return out;
}

std::expected<std::vector<std::pair<std::string, std::string>>, RedisFailure> to_text_map(RedisValue value) {
    auto* items = as<RedisValue::Array>(value);
    // Fields and values alternate, so an odd length would leave a field without its value and make
    // i + 1 below run past the end.
    if (!items || items->size() % 2 != 0) return parse_error("Cannot convert to map.");
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(items->size() / 2);
    for (std::size_t i = 0; i < items->size(); i += 2) {
        RedisValue& field = (*items)[i];
        // Checked here as well because to_text lets a status through unchecked. Key failures get
        // this fixed message, while value failures keep the one from to_text.
        if (const auto* raw = string_of(field); raw && !utf8::is_valid(*raw))
            return parse_error("Cannot parse key as string.");
        auto name = to_text(std::move(field));
        if (!name) return parse_error("Cannot parse key as string.");
        auto text = to_text(std::move((*items)[i + 1]));
        if (!text) return std::unexpected(std::move(text.error()));
        out.emplace_back(std::move(*name), std::move(*text));
    }
    return out;
}

std::expected<std::int64_t, RedisFailure> to_integer(const RedisValue& value) {
    if (const auto* integer = as<std::int64_t>(value)) return *integer;
    return parse_error("Response was of incompatible type: not an integer");
}

std::expected<std::uint64_t, RedisFailure> to_count(const RedisValue& value) {
    // A negative integer is refused since the cast would wrap it: -1 would become
    // 18446744073709551615.
    if (const auto* integer = as<std::int64_t>(value); integer && *integer >= 0)
        return static_cast<std::uint64_t>(*integer);
    return parse_error("Response was of incompatible type: not an unsigned count");
}

}  // namespace kestrova::db::redis_browser
