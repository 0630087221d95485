/*
 * Turns the registry's JSON text into a RegistryResponse through the record reader, reports a
 * refusal as a RegistryError of kind parse, and words such errors for display.
 */
#include "registry/document.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::registry::RegistryResponse)

namespace kestrova::registry {

std::string RegistryError::message() const {
    switch (kind) {
    case Kind::client: return "HTTP client error: " + detail;
    case Kind::request: return "HTTP request error: " + detail;
    case Kind::status: return "HTTP " + detail;
    case Kind::parse: return "JSON parse error: " + detail;
    }
    // Reached only with a value outside the four enumerators, since each case above returns.
    return detail;
}

std::expected<RegistryResponse, RegistryError> decode_registry(std::string_view body) {
    auto decoded = record::from_text<RegistryResponse>(body);
    if (!decoded) return std::unexpected(RegistryError{RegistryError::Kind::parse, decoded.error().describe()});
    return std::move(*decoded);
}

}  // namespace kestrova::registry
