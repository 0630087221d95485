/*
 * Reads a message in two passes: the whole value goes into a JSON document, read_buffered finds
 * and removes the tag there, and the rest is read as the record at the same position in the
 * variant. Buffering is needed because the tag may stand behind keys that can only be read once
 * the kind is known. Errors of the inner pass are carried over to the outer source.
 */
#pragma once

// Messages whose kind is named by one of their keys (record/schema.hpp,
// TaggedSchema).

#include "record/codec.hpp"

namespace kestrova::record::detail {

template <TaggedEnum T>
struct Codec<T> {
    using S = TaggedSchema<T>;
    using Json = nlohmann::ordered_json;
    using Variant = std::remove_cvref_t<decltype(std::declval<T&>().*S::variant)>;

    // The whole message is buffered first (keys given twice kept), then read
    // as the record of the kind its tag names; errors are placed after it.
    template <class Src>
    static bool read(Src& src, T& out) {
        const Expected what{"internally tagged enum ", S::type_name};
        const Kind k = src.peek();
        if (k != Kind::object && k != Kind::array) return src.fail_invalid_type(what);
        Json buffered;
        if constexpr (Src::is_text) {
            if (!src.parse_value(buffered, true)) return false;
        } else {
            // Moves the value out of the outer document, which must not be read again at this
            // place.
            buffered = std::move(src.current());
        }
        ValueSource inner(buffered, true);
        if (read_buffered(inner, out)) return true;
        if constexpr (Src::is_text) {
            return src.fail_buffered(std::move(inner.raw_error()));
        } else {
            src.raw_error() = std::move(inner.raw_error());
            return false;
        }
    }

private:
    // On success `index` is the tag's position in S::tags, which is also the variant alternative
    // to build.
    static bool tag_index(ValueSource& src, Json& tag, std::size_t& index) {
        if (!tag.is_string()) {
            // Makes the error describe the tag instead of the whole message.
            src.set_current(tag);
            return src.fail_invalid_type(Expected{"variant identifier"});
        }
        const auto& name = tag.get_ref<const std::string&>();
        for (index = 0; index < S::tags.size(); ++index)
            if (S::tags[index] == name) return true;
        std::string expected = "one of ";
        for (std::size_t i = 0; i < S::tags.size(); ++i) {
            if (i) expected += ", ";
            expected += "`" + std::string(S::tags[i]) + "`";
        }
        return src.fail_content_here("unknown variant `" + name + "`, expected " + expected);
    }

    static bool read_buffered(ValueSource& src, T& out) {
        Json& v = src.current();
        std::size_t index = 0;
        if (v.is_object()) {
            auto& members = v.get_ref<Json::object_t&>();
            auto tag = members.end();
            for (auto it = members.begin(); it != members.end(); ++it) {
                if (it->first != S::tag_key) continue;
                if (tag != members.end()) return src.fail_content_here(duplicate_field_text(S::tag_key));
                tag = it;
            }
            if (tag == members.end()) return src.fail_content_here(missing_field_text(S::tag_key));
            if (!tag_index(src, tag->second, index)) return false;
            // Taken out so that the kind's record does not meet the tag as a key of its own.
            members.erase(tag);
        } else {
            if (v.empty())
                return src.fail_content_here("invalid length 0, expected internally tagged enum " +
                                             std::string(S::type_name));
            if (!tag_index(src, v.front(), index)) return false;
            // The tag is the first element; with it gone, `["move", 1, 2]` is read as the record
            // `[1, 2]`.
            v.erase(v.begin());
        }
        src.set_current(v);
        return read_kind(src, out.*S::variant, index, std::make_index_sequence<std::variant_size_v<Variant>>{});
    }

    // The fold stops at the matching alternative, which emplace builds afresh before the read;
    // S::tags and the variant must therefore keep the same order.
    template <std::size_t... I>
    static bool read_kind(ValueSource& src, Variant& out, std::size_t index, std::index_sequence<I...>) {
        bool ok = false;
        ((index == I ? (ok = Codec<std::variant_alternative_t<I, Variant>>::read(src, out.template emplace<I>()), true)
                     : false) ||
         ...);
        return ok;
    }
};

}  // namespace kestrova::record::detail
