#include "db/redis_browser/conversions.hpp"

#include "util/utf8.hpp"

namespace kestrova::db::redis_browser {

namespace {

using Kind = RedisItem::Kind;

std::unexpected<RedisFailure> parse_error(std::string details) {
    return std::unexpected(RedisFailure{driver::redis_parse_error, std::move(details)});
}

}  // namespace

std::expected<std::string, RedisFailure> to_text(const RedisItem& value) {
    switch (value.kind) {
    case Kind::integer: return std::to_string(value.integer);
    case Kind::text: return value.text;
    case Kind::bytes:
        if (utf8::is_valid(value.text)) return value.text;
        break;
    case Kind::array:
        if (value.items.size() == 1) return to_text(value.items.front());
        break;
    case Kind::nil: break;
    }
    return parse_error("Could not convert to string.");
}

std::expected<std::optional<std::string>, RedisFailure> to_optional_text(const RedisItem& value) {
    if (value.kind == Kind::nil || (value.kind == Kind::array && value.items.empty())) return std::nullopt;
    auto text = to_text(value);
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<std::string>(std::move(*text));
}

std::expected<std::vector<std::string>, RedisFailure> to_text_list(const RedisItem& value) {
    switch (value.kind) {
    case Kind::nil: return std::vector<std::string>{};
    case Kind::bytes: return parse_error("Cannot convert from bytes");
    case Kind::integer:
    case Kind::text: {
        auto one = to_text(value);
        if (!one) return std::unexpected(std::move(one.error()));
        return std::vector<std::string>{std::move(*one)};
    }
    case Kind::array: break;
    }
    std::vector<std::string> out;
    out.reserve(value.items.size());
    for (const auto& item : value.items) {
        auto text = to_text(item);
        if (!text) return std::unexpected(std::move(text.error()));
        out.push_back(std::move(*text));
    }
    return out;
}

std::expected<std::vector<std::pair<std::string, std::string>>, RedisFailure> to_text_map(const RedisItem& value) {
    if (value.kind != Kind::array || value.items.size() % 2 != 0) return parse_error("Cannot convert to map.");
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 0; i < value.items.size(); i += 2) {
        const RedisItem& field = value.items[i];
        if ((field.kind == Kind::bytes || field.kind == Kind::text) && !utf8::is_valid(field.text))
            return parse_error("Cannot parse key as string.");
        auto name = to_text(field);
        if (!name) return parse_error("Cannot parse key as string.");
        auto text = to_text(value.items[i + 1]);
        if (!text) return std::unexpected(std::move(text.error()));
        out.emplace_back(std::move(*name), std::move(*text));
    }
    return out;
}

std::expected<std::int64_t, RedisFailure> to_integer(const RedisItem& value) {
    if (value.kind == Kind::integer) return value.integer;
    return parse_error("Response was of incompatible type: not an integer");
}

std::expected<std::uint64_t, RedisFailure> to_count(const RedisItem& value) {
    if (value.kind == Kind::integer && value.integer >= 0) return static_cast<std::uint64_t>(value.integer);
    return parse_error("Response was of incompatible type: not an unsigned count");
}

}  // namespace kestrova::db::redis_browser
