/*
 * Builds a JSON tree from parser callbacks and gives records checked access to their fields. The
 * builder notes repeated keys under the address of the object holding them, and RecordReader looks
 * those notes up later, so a reader has to work on the very document that was parsed, not on a
 * copy of one of its objects. check() belongs before the field reads, which do not look for
 * duplicates themselves.
 */
#include "acp/strict_json.hpp"

#include <vector>

namespace kestrova::acp {

namespace {

class Builder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit Builder(StrictJson& doc) : doc_(doc) {}

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(number_integer_t v) { return put(v); }
    bool number_unsigned(number_unsigned_t v) { return put(v); }
    bool number_float(number_float_t v, const string_t&) { return put(v); }
    bool string(string_t& v) { return put(std::move(v)); }
    bool binary(binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(string_t& k) {
        Json& object = *stack_.back();
        // Has to happen before the value arrives, since placing the value creates the key.
        if (object.contains(k)) doc_.repeated.emplace(object.get_ptr<const Json::object_t*>(), k);
        // One pending key is enough for nested objects: a container is placed under its key before
        // its own keys overwrite this.
        key_ = std::move(k);
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error_ = e.what();
        return false;
    }
    const std::string& error() const { return error_; }

private:
    // Stores the value in the innermost open container, or as the root, and returns where it now
    // lives so that open() can push that address.
    Json* place(Json value) {
        if (stack_.empty()) {
            doc_.root = std::move(value);
            return &doc_.root;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // For {"a":1,"a":2} the second "a" finds the existing slot, and 2 replaces 1.
        Json& slot = parent[key_];
        slot = std::move(value);
        return &slot;
    }
    bool put(Json value) {
        place(std::move(value));
        return true;
    }
    bool open(Json container) {
        // With 128 containers open the next one is refused, while plain values inside the 128th
        // still pass.
        if (stack_.size() >= 128) {
            error_ = "nesting deeper than 128 levels";
            return false;
        }
        // The pointers stay valid because values are added to the innermost container alone, so
        // the arrays further out cannot reallocate meanwhile.
        stack_.push_back(place(std::move(container)));
        return true;
    }

    StrictJson& doc_;
    std::vector<Json*> stack_;
    std::string key_;
    std::string error_;
};

}  // namespace

bool StrictJson::has_repeated_key(const Json& object, std::string_view key) const {
    if (!object.is_object()) return false;
    return repeated.contains({object.get_ptr<const Json::object_t*>(), std::string(key)});
}

std::expected<StrictJson, std::string> parse_strict(std::string_view text) {
    StrictJson doc;
    Builder builder(doc);
    bool ok = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true);
    if (!ok) return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    // Moving the document keeps its objects' addresses, which `repeated` depends on.
    return doc;
}

std::expected<void, std::string> RecordReader::check(std::initializer_list<std::string_view> keys) const {
    if (!object_.is_object()) return std::unexpected(error("expected an object"));
    // Keys not listed may repeat; reading one gives its later value.
    for (auto key : keys)
        if (doc_.has_repeated_key(object_, key)) return std::unexpected(error("duplicate field `" + std::string(key) + "`"));
    return {};
}

const Json* RecordReader::get(std::string_view key) const {
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
}

std::expected<std::string, std::string> RecordReader::text(std::string_view key) const {
    const Json* v = get(key);
    if (!v) return std::unexpected(error("missing field `" + std::string(key) + "`"));
    if (!v->is_string()) return std::unexpected(error("`" + std::string(key) + "` must be a string"));
    return v->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> RecordReader::optional_text(std::string_view key) const {
    const Json* v = get(key);
    // Absent and null both mean none here, whereas text() fails on either.
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return std::unexpected(error("`" + std::string(key) + "` must be a string or null"));
    return std::optional<std::string>(v->get<std::string>());
}

}  // namespace kestrova::acp
