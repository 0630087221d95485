#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "app/app_error.hpp"

namespace kestrova::app {

// "http://localhost:<port>", the address the browser is sent to.
std::string browser_address(std::uint16_t port);

// Opens the address with the desktop's default handler (xdg-open, detached from
// our terminal) and waits for the opener. The error says why it failed.
std::expected<void, AppError> open_url(const std::string& url);

// Opens the address on a thread of its own and returns at once; a failure is
// logged as the warning "Warning: Failed to open browser: ...". Fails with
// thread_start when the thread cannot be started.
std::expected<void, AppError> open_browser(std::string url);

}  // namespace kestrova::app
