#pragma once

#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace kestrova::acp {

using Json = nlohmann::ordered_json;

// A JSON document read for strict record decoding: exactly one value with only
// white space after it, nesting limited to 128 levels, and a note of every key
// that occurred twice in one object (the document keeps the later value, in
// the first one's place), so that records can refuse repeated keys while maps
// keep the later value.
struct StrictJson {
    Json root;
    std::set<std::pair<const void*, std::string>> repeated;

    bool has_repeated_key(const Json& object, std::string_view key) const;
};

std::expected<StrictJson, std::string> parse_strict(std::string_view text);

// Reading helpers for records over a StrictJson, each failure one text.
class RecordReader {
public:
    RecordReader(const StrictJson& doc, const Json& object, std::string record) noexcept
        : doc_(doc), object_(object), record_(std::move(record)) {}

    // Fails when the value is not an object or a listed key occurs twice.
    std::expected<void, std::string> check(std::initializer_list<std::string_view> keys) const;
    // The value under `key`; nullptr when absent.
    const Json* get(std::string_view key) const;

    std::expected<std::string, std::string> text(std::string_view key) const;                  // required
    std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;  // null: none
    std::string error(std::string_view what) const { return record_ + ": " + std::string(what); }

private:
    const StrictJson& doc_;
    const Json& object_;
    std::string record_;
};

}  // namespace kestrova::acp
