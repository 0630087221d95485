#pragma once

// The record reader over a YAML document. It pulls in the record engine, so
// include it only in the source file that reads the records.

#include <expected>

#include "record/codec.hpp"
#include "yaml/record_source.hpp"
#include "yaml/yaml.hpp"

namespace kestrova::yaml {

// Reads a record from a document's root node by the record's declaration.
template <class T>
std::expected<T, record::ReadError> read_record(const Node& root) {
    RecordSource src(root);
    T out{};
    if (!record::detail::Codec<T>::read(src, out)) return std::unexpected(src.take_error());
    return out;
}

}  // namespace kestrova::yaml
