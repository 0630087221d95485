#pragma once

// The readers and writers that every declared record has (record/schema.hpp).
// They are defined in record/engine.hpp and instantiated next to each record's
// declaration, so that callers include only this header and the record's own.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "record/read_error.hpp"

namespace kestrova::record {

// Reads a record from JSON text (a request body): object or array form, a key
// given twice refused, errors with path, line and column.
template <class T>
std::expected<T, ReadError> from_text(std::string_view text);

// Reads a record from a parsed document; the rvalue form moves texts out of it.
template <class T>
std::expected<T, ReadError> from_value(nlohmann::ordered_json&& value);
template <class T>
std::expected<T, ReadError> from_value(const nlohmann::ordered_json& value);

// The record as the settings file writes it: pretty form, every field by its
// write rule, secrets included.
template <class T>
std::string to_file_text(const T& value);

// The record as answered to a client: compact JSON text without secrets.
template <class T>
std::string to_json_text(const T& value);

// The same answer as a JSON document.
template <class T>
nlohmann::ordered_json to_value(const T& value);

}  // namespace kestrova::record

// For a record whose writers need a codec that only their source file holds:
// declared next to the record, it keeps every other unit (a unity unit that
// sees the engine included) from instantiating the writers without it.
#define KESTROVA_RECORD_WRITER_ELSEWHERE(T)                                  \
    extern template std::string kestrova::record::to_file_text<T>(const T&); \
    extern template std::string kestrova::record::to_json_text<T>(const T&); \
    extern template nlohmann::ordered_json kestrova::record::to_value<T>(const T&);
