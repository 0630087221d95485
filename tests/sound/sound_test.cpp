/*
 * Checks the built-in WAV data, the files it is written to, the names accepted for custom sounds
 * and the choice of a player program. A global environment points TMPDIR at a private folder
 * before the first test, and the sound files are expected below it. The playback tests replace
 * PATH with a folder of small scripts that log their own name and argument, so the log shows which
 * player got which file. Written sounds are remembered for the whole process, so a name used in
 * one test affects the later ones.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "sound/builtin_sounds.hpp"
#include "sound/playback.hpp"
#include "support/eventually.hpp"
#include "support/scoped_env.hpp"
#include "support/test_app.hpp"

namespace kestrova::sound {
namespace {

using test::ScopedEnv;
using test::TempDir;

// The system's temporary folder for the whole run: the written-sound cache
// lives as long as the process.
class TemporaryFolder : public testing::Environment {
public:
    // The folder has to exist before TMPDIR can name it.
    void SetUp() override {
        dir_ = std::make_unique<TempDir>();
        tmpdir_.emplace("TMPDIR", dir_->path().string());
    }
    // Reverse order of SetUp, so that TMPDIR stops naming the folder before the folder is deleted.
    void TearDown() override {
        tmpdir_.reset();
        dir_.reset();
    }
    // temp_directory_path reads TMPDIR at the time of the call, so this gives the private folder
    // between SetUp and TearDown.
    static std::filesystem::path sounds() { return std::filesystem::temp_directory_path() / "kestrova-sounds"; }

private:
    // Both members start empty because the object is made during static initialization, while the
    // folder and the variable are wanted from SetUp on.
    std::unique_ptr<TempDir> dir_;
    std::optional<ScopedEnv> tmpdir_;
};
// GoogleTest takes ownership and deletes the environment, so nothing here may delete it. The
// variable exists to make the registration run before main.
const auto* const temporary_folder = testing::AddGlobalTestEnvironment(new TemporaryFolder);

// Starts at the highest byte, so the bytes 10 00 00 00 give 16. The cast to unsigned char keeps a
// byte above 7F from spreading its sign over the higher bits. The four bytes must lie inside the
// view, since [] does not check.
std::uint32_t le32(std::string_view b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + std::size_t(i)]);
    return v;
}
std::uint16_t le16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

TEST(BuiltinSounds, FormAndSizes) {
    struct Case {
        const char* name;
        const char* file;
        std::size_t size, data;
    };
    // In both cases the file is 4096 bytes longer than its sample data, for example 194608 -
    // 190512, so the samples start at offset 4096.
    for (const auto& c : {Case{"abstract", "abstract-sound4.wav", 194608, 190512},
                          Case{"cow-mooing", "cow-mooing.wav", 414208, 410112}}) {
        const auto& sound = builtin_sound(c.name);
        auto b = sound.bytes;
        EXPECT_EQ(sound.file_name, c.file);
        ASSERT_EQ(b.size(), c.size) << c.name;
        EXPECT_EQ(b.substr(0, 4), "RIFF");
        // The RIFF size leaves out its own tag and size field, eight bytes together.
        EXPECT_EQ(le32(b, 4), c.size - 8);
        EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(le32(b, 16), 16u);
        EXPECT_EQ(le16(b, 20), 1u);      // PCM
        EXPECT_EQ(le16(b, 22), 2u);      // channels
        EXPECT_EQ(le32(b, 24), 44100u);  // samples per second
        EXPECT_EQ(le16(b, 34), 16u);     // bits
        // This filler chunk starts at 36 with an eight-byte header and 4044 bytes of content. 36 +
        // 8 + 4044 is 4088, where the data chunk has to begin.
        EXPECT_EQ(b.substr(36, 4), "FLLR");
        EXPECT_EQ(le32(b, 40), 4044u);
        EXPECT_EQ(b.substr(4088, 4), "data");
        EXPECT_EQ(le32(b, 4092), c.data);
        EXPECT_NE(b.substr(4096).find_first_not_of('\0'), std::string_view::npos);  // not silence
    }
    EXPECT_EQ(builtin_sound("unknown").file_name, "abstract-sound4.wav");
}

TEST(SoundFilePath, WritesEachNameOnceIntoAPrivateFolder) {
    auto cow = sound_file_path("cow-mooing");
    EXPECT_EQ(cow, TemporaryFolder::sounds() / "cow-mooing.wav");
    EXPECT_EQ(std::filesystem::file_size(cow), 414208u);
    struct stat st {};
    ::stat(TemporaryFolder::sounds().c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Later calls reuse the path without writing again, even when the file went away.
    std::filesystem::remove(cow);
    EXPECT_EQ(sound_file_path("cow-mooing"), cow);
    EXPECT_FALSE(std::filesystem::exists(cow));
    // An unknown name gets the file of the default sound, not one of its own.
    EXPECT_EQ(sound_file_path("no-such-sound"), TemporaryFolder::sounds() / "abstract-sound4.wav");
}

TEST(SoundFilePath, ALinkInPlaceOfTheFolderIsNotWrittenThrough) {
    TempDir elsewhere;
    auto folder = TemporaryFolder::sounds();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory_symlink(elsewhere.path(), folder);
    // The name has not been used before. A remembered one would return its path without trying to
    // write, and the test would prove nothing.
    sound_file_path("linked-name");
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
    // Removes the link and not its target, so that later tests can have a real folder here again.
    std::filesystem::remove(folder);
}

TEST(SoundNames, PlainNamesOnly) {
    for (const char* ok : {"bell.wav", "My_Song.WAV", "a.b.mp3", ""}) EXPECT_TRUE(is_plain_sound_name(ok)) << ok;
    // Strings instead of char pointers, because the last name contains a zero byte: the length 3
    // keeps it whole, while a pointer would end at "a".
    for (const std::string& bad :
         std::vector<std::string>{"a/b.wav", "a\\b.wav", "C:x.wav", "..", "x..wav", std::string("a\0b", 3)})
        EXPECT_FALSE(is_plain_sound_name(bad)) << bad;
}

// Fake players that write their argument into a log, on a private PATH.
class Players {
public:
    // Members are built in the order of their declaration, so dir_ exists before path_ and home_
    // use it. PATH names this one folder, so players installed on the machine are not found.
    Players() : path_("PATH", (dir_ / "bin").string()), home_("HOME", (dir_ / "home").string()) {
        std::filesystem::create_directories(dir_ / "bin");
    }
    // The script names /bin/sh by its full path and uses the shell's own echo, so it works with
    // the reduced PATH.
    void add(const std::string& name) {
        auto file = dir_ / "bin" / name;
        test::write_file(file, "#!/bin/sh\necho \"" + name + " $1\" >> \"" + log().string() + "\"\n");
        ::chmod(file.c_str(), 0755);
    }
    std::filesystem::path log() const { return dir_ / "played.log"; }
    // Waits for the background playback to show up in the log.
    std::string wait_for_log() const {
        std::string text;
        // Waits for the newline at the end, so a line still being written is not taken as
        // complete. When the time runs out, the empty result makes the caller's comparison fail.
        const bool written = test::eventually([&] {
            text = test::read_file(log());
            return !text.empty() && text.back() == '\n';
        });
        return written ? text : std::string();
    }

private:
    TempDir dir_;
    ScopedEnv path_, home_;
};

TEST(PlaySoundFile, FirstPlayerFoundWinsAndNoneIsSilent) {
    Players players;
    play_sound_file("/tmp/it's.wav");  // no player: nothing happens
    EXPECT_FALSE(std::filesystem::exists(players.log()));
    players.add("aplay");
    play_sound_file("/tmp/it's.wav");
    // Read without waiting, so play_sound_file must return after the player has finished. The
    // apostrophe shows that the path arrives as one unchanged argument.
    EXPECT_EQ(test::read_file(players.log()), "aplay /tmp/it's.wav\n");
    std::filesystem::remove(players.log());
    players.add("paplay");
    players.add("pw-play");
    play_sound_file("/tmp/x.wav");
    // pw-play wins although it was added last: the order of preference is fixed and does not
    // depend on the folder.
    EXPECT_EQ(test::read_file(players.log()), "pw-play /tmp/x.wav\n");
}

TEST(PlayNotification, CustomSoundsAndTheirFallback) {
    TempDir config;
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
    const auto sounds = config.path() / "kestrova" / "sounds";
    test::write_file(sounds / "bell.wav", "RIFF");
    const auto abstract = (TemporaryFolder::sounds() / "abstract-sound4.wav").string();
    // A custom sound that is missing or has no plain name falls back to the default. The prefix is
    // matched with its case, so "Custom:bell.wav" counts as an unknown built-in name.
    const std::pair<std::string, std::string> cases[] = {
        {"custom:bell.wav", (sounds / "bell.wav").string()},
        {"custom:missing.wav", abstract},
        {"custom:../secret.wav", abstract},
        {"custom:", (sounds / "").string()},  // the folder itself exists; the player gets it
        {"Custom:bell.wav", abstract},
        {"abstract", abstract},
    };
    for (const auto& [name, played] : cases) {
        // Made anew for each case, so one case's log line cannot pass for another's. The wait
        // below also keeps the folder in place until the background player has written.
        Players players;
        players.add("pw-play");
        play_notification(name);
        EXPECT_EQ(players.wait_for_log(), "pw-play " + played + "\n") << name;
    }
}

}  // namespace
}  // namespace kestrova::sound
