#pragma once

#include <string>
#include <string_view>

#include "http/request.hpp"
#include "http/response.hpp"
#include "util/awaitable.hpp"

namespace kestrova::routes::settings {

// The user's own notification sounds, files directly in the sounds folder.
// Refusals are plain text.

// POST /api/settings/notification-sound: stores the multipart part "file"
// (at most 5 MiB, a .wav or .mp3 name); answers {"filename": <stored name>}.
Task<http::Response> upload_notification_sound(http::Request& req);
// GET /api/settings/notification-sounds: the .wav and .mp3 names, sorted.
Task<http::Response> list_notification_sounds();
// DELETE /api/settings/notification-sound/{name}: 204.
Task<http::Response> delete_notification_sound(std::string name);

inline constexpr std::size_t max_sound_bytes = 5 * 1024 * 1024;

// The declared name's extension as the upload checks it: lower-cased, empty when there is none.
std::string sound_extension(std::string_view declared_name);
// The declared name with everything but letters, digits, "-", "_" and "." turned into "_".
std::string stored_sound_name(std::string_view declared_name);

}  // namespace kestrova::routes::settings
