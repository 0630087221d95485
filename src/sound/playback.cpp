/*
 * Turns a sound name into a file and plays it on the blocking pool. A built-in name goes through
 * the map of written sounds, which is filled from the program's own bytes on first use; a custom
 * name is looked up in the sounds folder and falls back to "abstract". Both paths end in one
 * player process that the pool thread waits for.
 */
#include "sound/playback.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>

#include "platform/config_dir.hpp"
#include "platform/fd.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/temp_folder.hpp"
#include "sound/builtin_sounds.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::sound {

namespace {

constexpr std::string_view custom_prefix = "custom:";
constexpr const char* players[] = {"pw-play", "paplay", "aplay"};

std::mutex cache_mutex;
std::map<std::string, std::filesystem::path, std::less<>> written_sounds;

// The temporary folder is shared with other users: use it only when it is a
// real folder of ours, so nobody can point our writes elsewhere.
bool usable_private_dir(const std::filesystem::path& dir) {
    ::mkdir(dir.c_str(), 0700);
    // The result of mkdir is ignored because the folder may already exist; this check decides.
    // lstat looks at the entry itself, so a link to a folder is refused.
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

void write_sound(const std::filesystem::path& file, std::string_view bytes) {
    // O_NOFOLLOW makes the open fail when the file name itself is a link.
    platform::Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) platform::write_all(fd.get(), bytes);
}

void play_custom(const std::string& file_name) {
    if (auto dir = platform::sounds_dir(); dir && is_plain_sound_name(file_name)) {
        auto file = *dir / file_name;
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0) return play_sound_file(file);
    }
    play_sound_file(sound_file_path("abstract"));
}

// Runs the player with no input or output in its own process group and waits
// for it; the sound plays for as long as it lasts.
void run_player(const std::filesystem::path& player, const std::filesystem::path& file) {
    platform::ProcessSpec spec;
    spec.program = player.string();
    spec.args = {file.string()};
    auto process = platform::spawn(spec);
    if (!process) return;
    // Ten minutes is the length of one wait, not a limit on the sound.
    while (!process->wait_for(std::chrono::minutes(10))) {
    }
}

}  // namespace

bool is_plain_sound_name(std::string_view name) {
    // The length 4 is given because a plain literal would end at its NUL and leave that character
    // unchecked.
    return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
}

std::filesystem::path sound_file_path(std::string_view name) {
    const auto& sound = builtin_sound(name);
    // Held through the write, so two first uses of a name cannot both truncate and write the file.
    std::lock_guard lock(cache_mutex);
    if (auto it = written_sounds.find(name); it != written_sounds.end()) return it->second;
    auto dir = platform::temporary_folder() / "kestrova-sounds";
    auto file = dir / sound.file_name;
    if (usable_private_dir(dir)) write_sound(file, sound.bytes);
    written_sounds.emplace(std::string(name), file);
    return file;
}

void play_sound_file(const std::filesystem::path& file) {
    // The first player found decides; if it fails to start, the next is not tried.
    for (const char* name : players)
        if (auto player = platform::refreshed_path(name)) return run_player(*player, file);
}

void play_notification(std::string name) {
    if (name.starts_with(custom_prefix)) {
        util::BlockingPool::shared().submit(
            [file_name = name.substr(custom_prefix.size())]() noexcept { play_custom(file_name); });
        return;
    }
    util::BlockingPool::shared().submit([file = sound_file_path(name)]() noexcept { play_sound_file(file); });
}

}  // namespace kestrova::sound
