#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "record/source_common.hpp"

namespace kestrova::record {

// A pull tokenizer over JSON text for the record readers. It reads one value
// at a time where the reader asks for it, knows its byte position (and so line
// and column) and fails with the JSON reader's texts. Declared containers may
// nest 128 levels; values of unknown keys are skipped without a depth limit
// and without recursion.
class TextSource {
public:
    static constexpr bool is_text = true;
    static constexpr std::size_t max_depth = 128;

    struct ArrayCursor {
        bool first = true;
    };
    struct ObjectCursor {
        bool first = true;
    };

    explicit TextSource(std::string_view text) : s_(text) {}

    // The kind of the next value, after white space; `end` at the end of the text.
    Kind peek() {
        skip_ws();
        if (pos_ >= s_.size()) return Kind::end;
        return kind_of_byte[static_cast<unsigned char>(s_[pos_])];
    }

    bool read_null();
    bool read_bool(bool& out);
    bool read_number(Number& out);
    bool read_string(std::string& out);

    bool begin_array(ArrayCursor& c);
    // Moves to the next element; `more` false at the closing bracket (not consumed).
    bool next_element(ArrayCursor& c, bool& more);
    bool end_array(ArrayCursor& c);
    // After the last field of a record's array form: the array must close.
    bool end_record_array(ArrayCursor& c);

    bool begin_object(ObjectCursor& c);
    // Reads the next key; `more` false at the closing brace (not consumed).
    // The key view stays valid until the next key is read.
    bool next_key(ObjectCursor& c, bool& more, std::string_view& key);
    bool colon();
    bool end_object(ObjectCursor& c);
    // After the null of an enumeration given as {"name": null}.
    bool end_variant_object(ObjectCursor& c);

    // Reads any well-formed value and drops it.
    bool skip_value();
    // Reads any value into a document (declared nesting: counts toward the limit).
    // With `keep_duplicates` a key given twice stays twice in its object.
    bool parse_value(nlohmann::ordered_json& out, bool keep_duplicates = false);
    // Only white space may follow the top-level value.
    bool finish();

    // Failures; each returns false.
    bool fail_invalid_type(const Expected& what);                   // names (and consumes) the next value
    bool fail_number_value(const Number& n, const Expected& what);  // after the number
    bool fail_content_here(std::string text);
    bool fail_content_at_peek(std::string text);
    bool fail_syntax_here(std::string_view text);
    bool fail_syntax_at_peek(std::string_view text);
    // Takes over an error found in a buffered copy of the value just read,
    // placing it at the current position.
    bool fail_buffered(ReadError&& e);
    bool rejects_duplicate_keys() const { return true; }

    // Unwinding: each enclosing reader adds the segment of the failing value.
    void push_key(std::string_view key) { error_.path.push_back({std::string(key), 0, false}); }
    void push_index(std::size_t i) { error_.path.push_back({{}, i, true}); }
    ReadError take_error();  // the error with its path outermost first

    std::size_t position() const { return pos_; }

private:
    static const std::array<Kind, 256> kind_of_byte;

    void skip_ws() {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
            ++pos_;
        }
    }
    bool at_end() const { return pos_ >= s_.size(); }
    char cur() const { return s_[pos_]; }

    bool parse_ident(std::string_view rest);
    bool scan_number(Number* out);
    bool scan_string(std::string* out);  // after the opening quote; decodes when out
    bool scan_hex4(unsigned& out);
    bool enter();
    bool fail_at(std::size_t index, ReadError::Category cat, std::string text);

    std::string_view s_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    std::string key_buffer_;
    std::string skip_stack_;
    ReadError error_;
};

}  // namespace kestrova::record
