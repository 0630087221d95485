#pragma once

// Reading and writing of every value kind a record field can hold, and of
// records themselves from their declaration (record/schema.hpp). The readers
// pull from a TextSource or a ValueSource; the writers push into a sink.
// codec_record.hpp holds records, codec_value.hpp the other value kinds and
// codec_tagged.hpp messages tagged by a key.

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "record/ordered_map.hpp"
#include "record/raw_json.hpp"
#include "record/schema.hpp"
#include "record/sinks.hpp"
#include "record/source_common.hpp"
#include "record/tristate.hpp"
#include "record/value_source.hpp"

namespace kestrova::record {

enum class WriteMode : std::uint8_t {
    file,    // everything the document keeps
    answer,  // without the fields marked secret
};

namespace detail {

template <class T>
struct Codec;

}  // namespace detail
}  // namespace kestrova::record

#include "record/codec_float.hpp"
#include "record/codec_record.hpp"
#include "record/codec_tagged.hpp"
#include "record/codec_value.hpp"
