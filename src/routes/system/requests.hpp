#pragma once

// Bodies of the system routes.

#include <cstdint>

#include "record/schema.hpp"

namespace kestrova::routes::system {

// POST /api/system/kill-process
struct KillProcessRequest {
    std::uint32_t pid = 0;
};

}  // namespace kestrova::routes::system

namespace kestrova::record {

template <>
struct Schema<routes::system::KillProcessRequest> {
    static constexpr std::string_view type_name = "KillProcessRequest";
    static constexpr auto fields = record::fields(field("pid", &routes::system::KillProcessRequest::pid, required));
};

}  // namespace kestrova::record
