#include "registry/document.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::registry::RegistryResponse)

namespace kestrova::registry {

std::expected<RegistryResponse, std::string> decode_registry(std::string_view body) {
    auto decoded = record::from_text<RegistryResponse>(body);
    if (!decoded) return std::unexpected(decoded.error().describe());
    return std::move(*decoded);
}

}  // namespace kestrova::registry
