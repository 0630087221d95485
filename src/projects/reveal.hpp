#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "projects/project_error.hpp"

namespace kestrova::projects {

// Shows a project item in the desktop's file manager through `opener`
// ("xdg-open"): a folder is opened itself, any other item through its folder
// (handing a file to xdg-open would open or even run it). The opener runs
// detached from the request; it is reaped on the blocking pool. Only a failed
// start is reported (500 with the system's text).
std::expected<void, ProjectError> reveal_in_file_manager(const std::string& target,
                                                         std::string_view opener = "xdg-open");

}  // namespace kestrova::projects
