/*
 * Answers libcurl's function table through the shared module loader.
 */
#include "platform/curl_library.hpp"

namespace kestrova::platform {

std::expected<const CurlLibrary*, PlatformError> curl_library() { return load_module<CurlLibrary>(); }

}  // namespace kestrova::platform
