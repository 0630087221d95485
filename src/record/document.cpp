/*
 * Reads one value and then has the source confirm the end; a failure of either returns the
 * source's error.
 */
#include "record/document.hpp"

#include "record/text_source.hpp"

namespace kestrova::record {

std::expected<nlohmann::ordered_json, ReadError> parse_document(std::string_view text) {
    TextSource src(text);
    nlohmann::ordered_json out;
    if (!src.parse_value(out) || !src.finish()) return std::unexpected(src.take_error());
    return out;
}

}  // namespace kestrova::record
