#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrova::sound {

// Plays the sound a `notificationSound` value names, in the background: a
// built-in name, or "custom:" and a file in the sounds folder (a missing file
// or a name with a folder part plays "abstract"). Never waits, never fails:
// without a player nothing is heard.
void play_notification(std::string name);

// The WAV file of a built-in sound in the temporary folder "kestrova-sounds",
// written on the first use of each name in this run.
std::filesystem::path sound_file_path(std::string_view name);

// Plays the file with the first of pw-play, paplay and aplay found on the
// search path and returns when the player has ended. Blocking.
void play_sound_file(const std::filesystem::path& file);

// A sound file name that stays inside the sounds folder: no "/", "\", ":",
// "..", or NUL.
bool is_plain_sound_name(std::string_view name);

}  // namespace kestrova::sound
