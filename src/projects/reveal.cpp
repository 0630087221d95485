/*
 * Picks the folder to show for a path, starts the opener with that folder as its only argument and
 * returns at once, while a pool task keeps the process until it has ended.
 */
#include "projects/reveal.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/process.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::projects {

namespace fs = std::filesystem;

std::expected<void, ProjectError> reveal_in_file_manager(const std::string& target, std::string_view opener) {
    std::error_code ec;
    fs::path item(target);
    // With `ec` a missing or unreadable item counts as no directory instead of throwing, so its
    // parent is taken, as for a file: /p/a.txt gives /p.
    fs::path folder = fs::is_directory(item, ec) ? item : item.parent_path();
    if (folder.empty()) folder = item;

    std::string argument = folder.string();
    if (argument.starts_with('-')) argument = "./" + argument;  // never read as an option

    platform::ProcessSpec spec;
    spec.program = std::string(opener);
    spec.args = {argument};
    auto process = platform::spawn(spec);
    if (!process) return std::unexpected(ProjectError{500, process.error().message()});
    // Nobody waits for the file manager, but its opener is still reaped.
    util::BlockingPool::shared().submit([process = std::move(*process)]() mutable noexcept {
        while (!process.wait_for(std::chrono::hours(1))) {
        }
    });
    return {};
}

}  // namespace kestrova::projects
