#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "record/source_common.hpp"

namespace kestrova::record {

// The record readers' source over an already parsed document. The document is
// consumed: texts are moved out of it into the records. Errors carry no position.
class ValueSource {
public:
    static constexpr bool is_text = false;
    using Json = nlohmann::ordered_json;

    struct ArrayCursor {
        Json* array = nullptr;
        std::size_t next = 0;
    };
    struct ObjectCursor {
        Json::object_t* object = nullptr;
        std::size_t next = 0;
    };

    explicit ValueSource(Json& root, bool reject_duplicate_keys = false)
        : cur_(&root), reject_duplicate_keys_(reject_duplicate_keys) {}

    // Parsed documents hold each key once; buffered messages may not.
    bool rejects_duplicate_keys() const { return reject_duplicate_keys_; }

    Kind peek() const;

    bool read_null() { return true; }
    bool read_bool(bool& out) {
        out = cur_->get<bool>();
        return true;
    }
    bool read_number(Number& out);
    bool read_string(std::string& out) {
        out = std::move(cur_->get_ref<std::string&>());
        return true;
    }

    bool begin_array(ArrayCursor& c) {
        c.array = cur_;
        c.next = 0;
        return true;
    }
    bool next_element(ArrayCursor& c, bool& more) {
        more = c.next < c.array->size();
        if (more) cur_ = &(*c.array)[c.next++];
        return true;
    }
    bool end_array(ArrayCursor&) { return true; }
    // After the last field of a record's array form: no element may remain.
    bool end_record_array(ArrayCursor& c);

    bool begin_object(ObjectCursor& c) {
        c.object = &cur_->get_ref<Json::object_t&>();
        c.next = 0;
        return true;
    }
    bool next_key(ObjectCursor& c, bool& more, std::string_view& key) {
        more = c.next < c.object->size();
        if (more) {
            auto& entry = *(c.object->begin() + std::ptrdiff_t(c.next++));
            key = entry.first;
            cur_ = &entry.second;
        }
        return true;
    }
    bool colon() { return true; }
    bool end_object(ObjectCursor&) { return true; }

    bool skip_value() { return true; }
    bool parse_value(Json& out) {
        out = std::move(*cur_);
        return true;
    }
    bool finish() { return true; }

    // Failures; each returns false.
    bool fail_invalid_type(const Expected& what);
    bool fail_number_value(const Number& n, const Expected& what);
    bool fail_content_here(std::string text);
    bool fail_content_at_peek(std::string text) { return fail_content_here(std::move(text)); }

    // The current value, for readers that look at it whole (enumerations).
    Json& current() { return *cur_; }
    void set_current(Json& v) { cur_ = &v; }

    void push_key(std::string_view key) { error_.path.push_back({std::string(key), 0, false}); }
    void push_index(std::size_t i) { error_.path.push_back({{}, i, true}); }
    ReadError take_error();
    // The error as unwinding left it (path innermost first).
    ReadError& raw_error() { return error_; }

private:
    Json* cur_;
    bool reject_duplicate_keys_ = false;
    ReadError error_;
};

// "sequence", "map", "string \"x\"", "integer `1`" ... for a parsed value.
std::string describe_value(const nlohmann::ordered_json& v);

}  // namespace kestrova::record
