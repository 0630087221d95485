#pragma once

// The record readers' source over a YAML document (yaml/yaml.hpp), so that
// records read from YAML are declared once like every other record
// (record/schema.hpp). YAML scalars carry no type of their own: a scalar is
// whatever the reader asks for when its written form allows it. A text takes
// any scalar as written (the plain values 42, true and ~ give those texts); an
// optional value is absent for the plain null forms (empty, ~, null, Null,
// NULL); an unsigned integer is a plain run of decimal digits (a leading "+"
// allowed); a boolean is a plain true/True/TRUE or false/False/FALSE. Keys of a
// record given twice are refused. Errors carry no position.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "record/source_common.hpp"
#include "yaml/yaml.hpp"

namespace kestrova::yaml {

class RecordSource {
public:
    static constexpr bool is_text = false;

    struct ArrayCursor {
        const Node* array = nullptr;
        std::size_t next = 0;
    };
    struct ObjectCursor {
        const Node* object = nullptr;
        std::size_t next = 0;
    };

    explicit RecordSource(const Node& root) : cur_(&root) {}

    bool rejects_duplicate_keys() const { return true; }

    // The value's own kind: plain nulls are null, other scalars texts.
    record::Kind peek() const;
    // The kind as a reader of `wanted` sees it (see the header comment).
    record::Kind peek_as(record::Kind wanted) const;

    bool read_null() { return true; }
    bool read_bool(bool& out);
    bool read_number(record::Number& out);
    bool read_string(std::string& out) {
        out = cur_->value;
        return true;
    }

    bool begin_array(ArrayCursor& c) {
        c.array = cur_;
        c.next = 0;
        return true;
    }
    bool next_element(ArrayCursor& c, bool& more) {
        more = c.next < c.array->items.size();
        if (more) cur_ = &c.array->items[c.next++];
        return true;
    }
    bool end_array(ArrayCursor&) { return true; }
    bool end_record_array(ArrayCursor& c);

    bool begin_object(ObjectCursor& c) {
        c.object = cur_;
        c.next = 0;
        return true;
    }
    // Fails for a key that is a sequence or a mapping.
    bool next_key(ObjectCursor& c, bool& more, std::string_view& key);
    bool colon() { return true; }
    bool end_object(ObjectCursor&) { return true; }

    bool skip_value() { return true; }
    bool parse_value(nlohmann::ordered_json& out);
    bool finish() { return true; }

    bool fail_invalid_type(const record::Expected& what);
    bool fail_number_value(const record::Number& n, const record::Expected& what);
    bool fail_content_here(std::string text);
    bool fail_content_at_peek(std::string text) { return fail_content_here(std::move(text)); }

    void push_key(std::string_view key) { error_.path.push_back({std::string(key), 0, false}); }
    void push_index(std::size_t i) { error_.path.push_back({{}, i, true}); }
    record::ReadError take_error();

private:
    const Node* cur_;
    record::ReadError error_;
};

}  // namespace kestrova::yaml
