#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/terminal_error.hpp"

namespace kestrova::terminal {

// The file extension of a pasted image by its exact content type: "jpg",
// "webp", "gif", else "png".
std::string_view image_extension(std::optional<std::string_view> content_type);

// The user's private folder for pasted images: "kestrova-<uid>" in the
// system's temporary folder, so that other users of a shared /tmp can neither
// read the images nor plant links in the folder.
std::filesystem::path temp_image_folder();

// Writes the image to a new file "<uuid>.<extension>" in `folder` (made 0700
// when missing; refused when it is a link, another user's or open to others).
// The file is created exclusively, 0600, without following links. Answers its
// path, or the system error's text.
std::expected<std::filesystem::path, TerminalError> save_temp_image(const std::filesystem::path& folder,
                                                                    std::string_view bytes, std::string_view extension);

}  // namespace kestrova::terminal
