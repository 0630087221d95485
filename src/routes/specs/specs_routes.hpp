#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "http/request.hpp"
#include "http/response.hpp"
#include "record/schema.hpp"
#include "util/awaitable.hpp"

// The change-proposal routes: the change list, the spec library, one change,
// the task checkbox toggle and archiving. Failures are the error object.
namespace kestrova::routes::specs {

struct SpecsContext {
    // The project's folder as stored in the settings, or the finished 404 "Project not found".
    std::function<Task<std::expected<std::string, http::Response>>(std::string id)> project_dir;
    // Today's UTC date as YYYY-MM-DD, the prefix of archived changes.
    std::function<std::string()> utc_date;
};

// The body of the task toggle.
struct ToggleTaskBody {
    std::uint64_t taskIndex = 0;
    bool checked = false;
};

Task<http::Response> list_changes(const SpecsContext& ctx, http::Request& req);
Task<http::Response> spec_library(const SpecsContext& ctx, http::Request& req);
Task<http::Response> get_change(const SpecsContext& ctx, http::Request& req);
Task<http::Response> toggle_task(const SpecsContext& ctx, http::Request& req);
Task<http::Response> archive_change(const SpecsContext& ctx, http::Request& req);

}  // namespace kestrova::routes::specs

namespace kestrova::record {

template <>
struct Schema<routes::specs::ToggleTaskBody> {
    using R = routes::specs::ToggleTaskBody;
    static constexpr std::string_view type_name = "ToggleTaskBody";
    static constexpr auto fields = record::fields(field("taskIndex", &R::taskIndex, required),
                                                  field("checked", &R::checked, required));
};

}  // namespace kestrova::record
