#pragma once

// The body of a session tab change, applied by the tab records as it is read.

#include <optional>
#include <string>

#include "record/schema.hpp"
#include "record/tristate.hpp"

namespace kestrova::session_tabs {

// PATCH /api/sessions/{id}: null leaves `title` and `customTitle` unchanged
// and removes `acpSessionId`.
struct UpdateSessionRequest {
    std::optional<std::string> title;
    std::optional<bool> customTitle;
    record::Tristate<std::string> acpSessionId;
};

}  // namespace kestrova::session_tabs

namespace kestrova::record {

template <>
struct Schema<session_tabs::UpdateSessionRequest> {
    using R = session_tabs::UpdateSessionRequest;
    static constexpr std::string_view type_name = "UpdateSessionRequest";
    static constexpr auto fields = record::fields(field("title", &R::title, no_default),
                                                  field("customTitle", &R::customTitle, no_default),
                                                  field("acpSessionId", &R::acpSessionId));
};

}  // namespace kestrova::record
