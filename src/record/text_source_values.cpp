// Whole values read by the tokenizer: described for messages, skipped, or
// parsed into a document.

#include <nlohmann/json.hpp>

#include "record/text_source.hpp"

namespace kestrova::record {

// Scalars are read in full, so the error falls just after them and a malformed one reports its own
// syntax error instead. Arrays and objects are named by their opening bracket alone and stay
// unread. For `true` at the start of the text the column is 4.
bool TextSource::fail_invalid_type(const Expected& what) {
    std::string found;
    switch (peek()) {
    case Kind::end: return fail_syntax_at_peek(syntax::eof_value);
    case Kind::null:
        if (!read_null()) return false;
        found = "null";
        break;
    case Kind::boolean: {
        bool b = false;
        if (!read_bool(b)) return false;
        found = b ? "boolean `true`" : "boolean `false`";
        break;
    }
    case Kind::number: {
        Number n;
        if (!scan_number(&n)) return false;
        found = describe_number(n);
        break;
    }
    case Kind::string: {
        std::string s;
        if (!read_string(s)) return false;
        found = describe_string(s);
        break;
    }
    case Kind::array: found = "sequence"; break;
    case Kind::object: found = "map"; break;
    case Kind::other: return fail_syntax_at_peek(syntax::expected_value);
    }
    return fail_content_here(invalid_type_text(found, what));
}

bool TextSource::fail_number_value(const Number& n, const Expected& what) {
    return fail_content_here(invalid_value_text(describe_number(n), what));
}

// Iterative, so that values of any depth under unknown keys are skipped
// without growing the call stack.
bool TextSource::skip_value() {
    // Three things track the nesting: `enclosing` is the bracket of the container holding the
    // value about to be read, `frame` the one being continued or closed, and the stack holds those
    // further out. Clearing drops brackets that an earlier failed skip may have left. `depth_` is
    // not touched.
    skip_stack_.clear();
    char enclosing = 0;
    for (;;) {
        skip_ws();
        if (at_end()) return fail_syntax_at_peek(syntax::eof_value);
        char frame = 0;
        switch (kind_of_byte[static_cast<unsigned char>(cur())]) {
        case Kind::null:
            if (!read_null()) return false;
            break;
        case Kind::boolean: {
            bool b;
            if (!read_bool(b)) return false;
            break;
        }
        case Kind::number:
            if (!scan_number(nullptr)) return false;
            break;
        case Kind::string:
            ++pos_;
            if (!scan_string(nullptr)) return false;
            break;
        case Kind::array:
        case Kind::object:
            // In [1,{"a":2}] the "[" is pushed when "{" opens. The "}" then pops it back into
            // `frame`, and the "]" finds the stack empty and ends the skip.
            if (enclosing) skip_stack_.push_back(enclosing);
            enclosing = 0;
            frame = cur();
            ++pos_;
            break;
        default: return fail_syntax_at_peek(syntax::expected_value);
        }
        bool accept_comma;
        if (frame) {
            // Straight after an opening bracket a comma is not allowed; it falls through and fails
            // as a missing value or key.
            accept_comma = false;
        } else if (enclosing) {
            frame = enclosing;
            enclosing = 0;
            accept_comma = true;
        } else if (!skip_stack_.empty()) {
            frame = skip_stack_.back();
            skip_stack_.pop_back();
            accept_comma = true;
        } else {
            // A scalar with no container around it is the whole value.
            return true;
        }
        for (;;) {
            skip_ws();
            if (at_end()) return fail_syntax_at_peek(frame == '[' ? syntax::eof_list : syntax::eof_object);
            const char c = cur();
            // After the comma a value or key must follow, so "[1,]" fails at the bracket in the
            // value switch above, as expected_value.
            if (c == ',' && accept_comma) {
                ++pos_;
                break;
            }
            if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
                ++pos_;
                if (skip_stack_.empty()) return true;
                frame = skip_stack_.back();
                skip_stack_.pop_back();
                accept_comma = true;
                // The closed container was itself a value in the outer one, so the same loop looks
                // for a comma or bracket there. This lets a run like "]]}" close without
                // recursion.
                continue;
            }
            // After a value only a comma or the matching bracket may come; after an opening
            // bracket this byte starts the first item.
            if (accept_comma)
                return fail_syntax_at_peek(frame == '[' ? syntax::expected_list_comma : syntax::expected_object_comma);
            break;
        }
        // Takes the key and colon here, so that the outer loop meets only values. Keys are checked
        // like other strings but not stored.
        if (frame == '{') {
            skip_ws();
            if (at_end()) return fail_syntax_at_peek(syntax::eof_object);
            if (cur() != '"') return fail_syntax_at_peek(syntax::key_must_be_string);
            ++pos_;
            if (!scan_string(nullptr)) return false;
            skip_ws();
            if (at_end()) return fail_syntax_at_peek(syntax::eof_object);
            if (cur() != ':') return fail_syntax_at_peek(syntax::expected_colon);
            ++pos_;
        }
        enclosing = frame;
    }
}

// fail_at clears the path and works out a new line and column, so the path is moved aside and put
// back. It stays innermost first, ready for outer readers to add to.
bool TextSource::fail_buffered(ReadError&& e) {
    auto path = std::move(e.path);
    fail_at(pos_, e.category, std::move(e.text));
    error_.path = std::move(path);
    return false;
}

// Recurses once per nested container, which the limit in enter() bounds. On failure `out` may hold
// a partly built value.
bool TextSource::parse_value(nlohmann::ordered_json& out, bool keep_duplicates) {
    switch (peek()) {
    case Kind::end: return fail_syntax_at_peek(syntax::eof_value);
    case Kind::null: out = nullptr; return read_null();
    case Kind::boolean: {
        bool b = false;
        if (!read_bool(b)) return false;
        out = b;
        return true;
    }
    case Kind::number: {
        Number n;
        if (!scan_number(&n)) return false;
        if (n.type == Number::Type::u64)
            out = n.u;
        else if (n.type == Number::Type::i64)
            out = n.i;
        else
            out = n.f;
        return true;
    }
    // Decodes straight into the string owned by the document, without a temporary.
    case Kind::string: out = std::string(); return read_string(out.get_ref<std::string&>());
    case Kind::array: {
        ArrayCursor c;
        if (!begin_array(c)) return false;
        out = nlohmann::ordered_json::array();
        for (;;) {
            bool more = false;
            if (!next_element(c, more)) return false;
            if (!more) break;
            // Adds a placeholder first, so that the element is parsed in its final place. The
            // recursive call changes only that element, which keeps the reference valid.
            out.push_back(nullptr);
            if (!parse_value(out.back(), keep_duplicates)) return false;
        }
        return end_array(c);
    }
    case Kind::object: {
        ObjectCursor c;
        if (!begin_object(c)) return false;
        out = nlohmann::ordered_json::object();
        auto& members = out.get_ref<nlohmann::ordered_json::object_t&>();
        for (;;) {
            bool more = false;
            std::string_view key;
            if (!next_key(c, more, key)) return false;
            if (!more) break;
            // A key given twice keeps its first place and its last value.
            auto it = members.end();
            // The map's own emplace looks for an equal key, while appending through its base
            // vector does not. {"a":1,"b":2,"a":3} becomes a:3, b:2 without `keep_duplicates`, and
            // a:1, b:2, a:3 with it.
            if (keep_duplicates) {
                using Container = nlohmann::ordered_json::object_t::Container;
                static_cast<Container&>(members).emplace_back(std::string(key), nullptr);
                it = std::prev(members.end());
            } else {
                // Copies the key, since the view may point into `key_buffer_`, which nested keys
                // reuse. For a repeated key this returns the existing entry, whose value is then
                // overwritten.
                it = members.emplace(std::string(key), nullptr).first;
            }
            if (!colon()) return false;
            // No member is added to this object between finding `it` and using it, so the iterator
            // still holds.
            if (!parse_value(it->second, keep_duplicates)) return false;
        }
        return end_object(c);
    }
    case Kind::other: return fail_syntax_at_peek(syntax::expected_value);
    }
    return false;
}

}  // namespace kestrova::record
