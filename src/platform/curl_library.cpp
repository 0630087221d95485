#include "platform/curl_library.hpp"

namespace kestrova::platform {

std::expected<const CurlLibrary*, std::string> curl_library() { return load_module<CurlLibrary>(); }

}  // namespace kestrova::platform
