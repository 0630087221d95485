/*
 * Converts records to and from text or documents by running the same per-type codec against
 * interchangeable sources and sinks. A reader starts from a value-initialised record, lets the
 * codec fill it, and on failure returns the source's error in place of the partly filled record.
 * Writers choose both a sink and a write mode: file mode for pretty text, answer mode for compact
 * text and documents. The macros at the end instantiate these templates explicitly for one record
 * type.
 */
#pragma once

// Definitions of the record readers and writers declared in record/api.hpp.
// Include this only where a record's declaration is instantiated:
//
//   KESTROVA_RECORD_READER(settings::SettingsProject)
//   KESTROVA_RECORD_WRITER(settings::SettingsProject)

#include "record/api.hpp"
#include "record/codec.hpp"
#include "record/text_source.hpp"
#include "record/value_source.hpp"

namespace kestrova::record {

template <class T>
std::expected<T, ReadError> from_text(std::string_view text) {
    TextSource src(text);
    T out{};
    // A failed read skips finish(), so the error taken is the one that stopped the codec.
    if (!detail::Codec<T>::read(src, out) || !src.finish()) return std::unexpected(src.take_error());
    return out;
}

template <class T>
std::expected<T, ReadError> from_value(nlohmann::ordered_json&& value) {
    ValueSource src(value);
    T out{};
    // There is no finish() step, as a parsed document is one value with nothing after it.
    if (!detail::Codec<T>::read(src, out)) return std::unexpected(src.take_error());
    return out;
}

template <class T>
std::expected<T, ReadError> from_value(const nlohmann::ordered_json& value) {
    nlohmann::ordered_json copy = value;
    // std::move selects the rvalue overload; a plain lvalue would pick this overload again and
    // recurse without end.
    return from_value<T>(std::move(copy));
}

template <class T>
std::string to_file_text(const T& value) {
    std::string out;
    out.reserve(128);
    TextSink<true> sink(out);
    detail::Codec<T>::write(sink, value, WriteMode::file);
    return out;
}

template <class T>
std::string to_json_text(const T& value) {
    std::string out;
    out.reserve(128);
    TextSink<false> sink(out);
    detail::Codec<T>::write(sink, value, WriteMode::answer);
    return out;
}

template <class T>
nlohmann::ordered_json to_value(const T& value) {
    ValueSink sink;
    detail::Codec<T>::write(sink, value, WriteMode::answer);
    return sink.take();
}

}  // namespace kestrova::record

// T must be a single macro argument, so a type with a comma in its name needs an alias.
#define KESTROVA_RECORD_READER(T)                                                                              \
    template std::expected<T, ::kestrova::record::ReadError> kestrova::record::from_text<T>(std::string_view); \
    template std::expected<T, ::kestrova::record::ReadError> kestrova::record::from_value<T>(                  \
        nlohmann::ordered_json &&);                                                                            \
    template std::expected<T, ::kestrova::record::ReadError> kestrova::record::from_value<T>(                  \
        const nlohmann::ordered_json&);

#define KESTROVA_RECORD_WRITER(T)                                     \
    template std::string kestrova::record::to_file_text<T>(const T&); \
    template std::string kestrova::record::to_json_text<T>(const T&); \
    template nlohmann::ordered_json kestrova::record::to_value<T>(const T&);
