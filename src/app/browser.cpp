/*
 * Sends the user's browser to the local server through xdg-open. open_browser runs open_url on a
 * detached thread, so the opener's failure reaches the log and not the caller.
 */
#include "app/browser.hpp"

#include <system_error>
#include <thread>

#include "app/child.hpp"
#include "util/logger.hpp"
#include "util/os_error.hpp"

namespace kestrova::app {

std::string browser_address(std::uint16_t port) { return "http://localhost:" + std::to_string(port); }

std::expected<void, AppError> open_url(const std::string& url) {
    auto result = run_child({"xdg-open", url});
    if (!result) return std::unexpected(result.error());
    // run_child reports a signal as 128 plus its number, so 137 gives back 9.
    if (result->signalled)
        return std::unexpected(AppError{AppError::Kind::opener_signalled, std::to_string(result->code - 128)});
    if (result->code != 0)
        return std::unexpected(AppError{AppError::Kind::opener_exited, std::to_string(result->code)});
    return {};
}

std::expected<void, AppError> open_browser(std::string url) {
    // The lambda owns the address because the thread may outlive this call; std::thread throws
    // when it cannot start.
    try {
        // Not waited for: a browser may take its time, and the server must not.
        std::thread([url = std::move(url)] {
            if (auto opened = open_url(url); !opened)
                logging::get("kestrova::app")->warn("Warning: Failed to open browser: " + opened.error().message());
        }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(AppError{AppError::Kind::thread_start, util::os_error_text(e.code().value())});
    }
    return {};
}

}  // namespace kestrova::app
