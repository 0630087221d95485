#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string_view>

namespace kestrova::app {

// "Server running on http://host:port".
void print_start_banner(std::ostream& out, std::string_view host, std::uint16_t port);

// The hint shown when no logon task is registered, framed by blank lines;
// `program` is the executable as the user can run it.
void print_logon_task_tip(std::ostream& out, const std::filesystem::path& program);

}  // namespace kestrova::app
