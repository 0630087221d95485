#pragma once

#include <pugixml.hpp>

namespace kestrova::documents {

// How the readers parse a part's XML: white-space-only text is kept, since a
// cell or run of spaces is content.
inline constexpr unsigned xml_text_options = pugi::parse_default | pugi::parse_ws_pcdata;

}  // namespace kestrova::documents
