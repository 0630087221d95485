#pragma once

// Where the record writers put their output: JSON text (pretty for files,
// compact for answers) or a JSON document.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "record/json_text.hpp"
#include "record/number_format.hpp"

namespace kestrova::record {

// The two ways floats are written: as the files have them ("0.00001", "1e-6")
// or as answers written from JSON documents have them ("1e-05", "1e-06").
enum class FloatForm { file, answer };

// Pretty: two spaces per level, ": " after keys, "{}" and "[]" when empty, no
// line feed after the last bracket. Compact: no white space at all, and
// numbers as the answers written from documents have them unless `Floats` says
// otherwise.
template <bool Pretty, FloatForm Floats = Pretty ? FloatForm::file : FloatForm::answer>
class TextSink {
public:
    explicit TextSink(std::string& out) : out_(out) {}

    void begin_object() {
        out_.push_back('{');
        open_.push_back(0);
    }
    void key(std::string_view k) {
        separator();
        append_json_string(out_, k);
        if constexpr (Pretty)
            out_ += ": ";
        else
            out_.push_back(':');
    }
    void end_object() { close('}'); }
    void begin_array() {
        out_.push_back('[');
        open_.push_back(0);
    }
    void element() { separator(); }
    void end_array() { close(']'); }

    void null() { out_ += "null"; }
    void boolean(bool b) { out_ += b ? "true" : "false"; }
    void u64(std::uint64_t v) { append_integer(v); }
    void i64(std::int64_t v) { append_integer(v); }
    void f64(double v) {
        if constexpr (Floats == FloatForm::file)
            append_file_float(out_, v);
        else
            append_answer_float(out_, v);
    }
    void string(std::string_view s) { append_json_string(out_, s); }

private:
    template <class I>
    void append_integer(I v) {
        char buf[24];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
        out_.append(buf, std::size_t(end - buf));
    }
    void separator() {
        char& has = open_.back();
        if (has) out_.push_back(',');
        has = 1;
        if constexpr (Pretty) {
            out_.push_back('\n');
            out_.append(2 * open_.size(), ' ');
        }
    }
    void close(char bracket) {
        const bool had = open_.back();
        open_.pop_back();
        if constexpr (Pretty) {
            if (had) {
                out_.push_back('\n');
                out_.append(2 * open_.size(), ' ');
            }
        }
        out_.push_back(bracket);
    }

    std::string& out_;
    std::vector<char> open_;
};

class ValueSink {
public:
    using Json = nlohmann::ordered_json;

    void begin_object() { open(Json::object()); }
    void key(std::string_view k) { pending_key_.assign(k); }
    void end_object() { stack_.pop_back(); }
    void begin_array() { open(Json::array()); }
    void element() {}
    void end_array() { stack_.pop_back(); }

    void null() { slot() = nullptr; }
    void boolean(bool b) { slot() = b; }
    void u64(std::uint64_t v) { slot() = v; }
    void i64(std::int64_t v) { slot() = v; }
    // Numbers that are not finite have no JSON form: they become null.
    void f64(double v) {
        if (std::isfinite(v))
            slot() = v;
        else
            slot() = nullptr;
    }
    void string(std::string_view s) { slot() = std::string(s); }

    Json take() { return std::move(root_); }

private:
    Json& slot() {
        if (stack_.empty()) return root_;
        Json* top = stack_.back();
        if (top->is_object()) return (*top)[pending_key_];
        top->push_back(nullptr);
        return top->back();
    }
    void open(Json empty) {
        Json& s = slot();
        s = std::move(empty);
        stack_.push_back(&s);
    }

    Json root_;
    std::vector<Json*> stack_;
    std::string pending_key_;
};

}  // namespace kestrova::record
