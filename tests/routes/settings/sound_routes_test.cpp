/*
 * Drives the notification-sound routes over HTTP through a test application, and checks the two
 * name helpers directly. Multipart bodies are built by hand: file_part writes one section, the
 * caller joins sections, and upload adds the closing delimiter and posts the result. That lets a
 * test send a part with no file name, several parts, or a body cut off in the middle. Each route
 * test builds its own TestApp and looks at the files under its configuration directory as well as
 * at the answers.
 */
#include <gtest/gtest.h>

#include "routes/settings/sounds.hpp"
#include "support/test_app.hpp"

namespace kestrova::test {
namespace {

// Used both in the content-type header and in the delimiters, which put two more dashes in front
// of it. It must not occur inside a part's content, or the part would end there.
const std::string boundary = "----kestrova-test-boundary";

// A null file_name leaves the filename attribute out altogether, which is not the same as an empty
// one. The part ends in CRLF so that the next delimiter starts on its own line. Names are pasted
// in unescaped, so a double quote in one would end the attribute early.
std::string file_part(std::string_view field, std::optional<std::string> file_name, std::string_view content) {
    std::string part = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + std::string(field) + "\"";
    if (file_name) part += "; filename=\"" + *file_name + "\"";
    return part + "\r\nContent-Type: audio/wav\r\n\r\n" + std::string(content) + "\r\n";
}

HttpResponse upload(HttpClient& c, const std::string& parts) {
    return c.send({"POST",
                   "/api/settings/notification-sound",
                   {{"content-type", "multipart/form-data; boundary=" + boundary}},
                   parts + "--" + boundary + "--\r\n"});
}

// A folder that does not exist counts as empty, since directory_iterator would throw on it. The
// names are sorted because directory order is unspecified and callers compare whole lists.
std::vector<std::string> files_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(dir)) return names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SoundNames, ExtensionAndStoredName) {
    using routes::settings::sound_extension;
    using routes::settings::stored_sound_name;
    // The extension follows the last dot of the last path component, in lower case and without the
    // dot. A trailing slash is ignored, and a name that only begins with a dot has no extension.
    // The last row shows that lower-casing goes beyond ASCII: C3 89 (É) becomes C3 A9 (é).
    const std::pair<const char*, const char*> extensions[] = {
        {"My Song.WAV", "wav"},
        {"a/b.mp3", "mp3"},
        {"x.wav/", "wav"},
        {"c:\\dir\\y.Mp3", "mp3"},
        {"notes.txt", "txt"},
        {"wav", ""},
        {".wav", ""},
        {"..", ""},
        {"x.", ""},
        {"a.tar.WAV", "wav"},
        {"\xC3\x89.\xC3\x89", "\xC3\xA9"},
    };
    for (const auto& [name, ext] : extensions) EXPECT_EQ(sound_extension(name), ext) << name;
    // Storing keeps the letter case and turns each space, slash, colon or backslash into one
    // underscore.
    EXPECT_EQ(stored_sound_name("My Song.WAV"), "My_Song.WAV");
    EXPECT_EQ(stored_sound_name("a/b:c\\d.mp3"), "a_b_c_d.mp3");
    EXPECT_EQ(stored_sound_name("\xD0\x97\xD0\xB2\xD1\x83\xD0\xBA-1_\xD9\xA3.wav"),
              "\xD0\x97\xD0\xB2\xD1\x83\xD0\xBA-1_\xD9\xA3.wav");  // Cyrillic letters, an Arabic-Indic digit
    // The length 7 is needed: built from the bare literal, the string would stop at the zero byte
    // and hold just "a".
    EXPECT_EQ(stored_sound_name(std::string("a\0b.wav", 7)), "a_b.wav");
    // The byte FF cannot occur in UTF-8, so it is replaced by an underscore while the valid text
    // around it stays.
    EXPECT_EQ(stored_sound_name("bad\xFF.wav"), "bad_.wav");
}

TEST(SoundRoutes, UploadListDelete) {
    TestApp app;
    auto c = app.client();
    auto sounds = app.config_dir() / "sounds";

    auto empty_list = c.get("/api/settings/notification-sounds");
    EXPECT_EQ(empty_list.status, 200u);
    EXPECT_EQ(empty_list.body, "[]");

    // The file part comes second here, so the route has to pass over fields with other names to
    // find it.
    auto stored = upload(c, file_part("title", std::nullopt, "ignored") + file_part("file", "My Song.WAV", "RIFF1"));
    EXPECT_EQ(stored.status, 200u);
    EXPECT_EQ(stored.body, R"({"filename":"My_Song.WAV"})");
    EXPECT_EQ(read_file(sounds / "My_Song.WAV"), "RIFF1");
    EXPECT_EQ(upload(c, file_part("file", "My Song.WAV", "RIFF2")).status, 200u);
    EXPECT_EQ(read_file(sounds / "My_Song.WAV"), "RIFF2");
    // With no file name sent, the upload gets a default name that itself has an allowed extension.
    EXPECT_EQ(upload(c, file_part("file", std::nullopt, "x")).body, R"({"filename":"sound.wav"})");
    EXPECT_EQ(upload(c, file_part("file", "a/b.mp3", "x")).body, R"({"filename":"a_b.mp3"})");
    // The extension is taken from the name as sent, so "x.wav/" passes as wav. The slash then
    // becomes an underscore, and the stored name no longer ends in .wav.
    EXPECT_EQ(upload(c, file_part("file", "x.wav/", "x")).body, R"({"filename":"x.wav_"})");
    // Written straight into the folder, because an upload of c.txt would be refused for its
    // extension.
    test::write_file(sounds / "c.txt", "");
    test::write_file(sounds / "B.wav", "");

    auto list = c.get("/api/settings/notification-sounds");
    // The order is by byte value, so capitals come before small letters. The files c.txt and
    // x.wav_ are in the folder but left out, having no sound extension.
    EXPECT_EQ(list.body, R"(["B.wav","My_Song.WAV","a_b.mp3","sound.wav"])");

    EXPECT_EQ(c.send({"DELETE", "/api/settings/notification-sound/a_b.mp3", {}, std::nullopt}).status, 204u);
    auto again = c.send({"DELETE", "/api/settings/notification-sound/a_b.mp3", {}, std::nullopt});
    EXPECT_EQ(again.status, 404u);
    EXPECT_EQ(again.body, "sound not found");
    EXPECT_EQ(again.header("content-type"), "text/plain; charset=utf-8");
    // Any plain file in the folder can go, whatever its extension.
    EXPECT_EQ(c.send({"DELETE", "/api/settings/notification-sound/c.txt", {}, std::nullopt}).status, 204u);
    EXPECT_EQ(files_in(sounds), (std::vector<std::string>{"B.wav", "My_Song.WAV", "sound.wav", "x.wav_"}));
}

TEST(SoundRoutes, RefusedUploadsLeaveNoFile) {
    TestApp app;
    auto c = app.client();
    const auto limit = routes::settings::max_sound_bytes;
    struct Case {
        std::string parts;
        std::string text;
    };
    // The message prints a dot and then the extension, so a name without one yields "unsupported
    // format: ." with nothing after the dot. A size of limit + 1 is the smallest that is refused.
    const Case cases[] = {
        {file_part("other", "a.wav", "x"), "missing 'file' field"},
        {file_part("file", "big.wav", std::string(limit + 1, 'a')), "file exceeds 5 MB limit"},
        {file_part("file", "notes.txt", "x"), "unsupported format: .txt (allowed: .wav, .mp3)"},
        {file_part("file", "wav", "x"), "unsupported format: . (allowed: .wav, .mp3)"},
        {file_part("file", ".wav", "x"), "unsupported format: . (allowed: .wav, .mp3)"},
        {file_part("file", "../../evil.exe", "x"), "unsupported format: .exe (allowed: .wav, .mp3)"},
        // A missing part is reported before the size, the size before the extension.
        {file_part("file", "big.txt", std::string(limit + 1, 'a')), "file exceeds 5 MB limit"},
    };
    for (const auto& k : cases) {
        auto res = upload(c, k.parts);
        EXPECT_EQ(res.status, 400u) << k.text;
        EXPECT_EQ(res.body, k.text);
        EXPECT_EQ(res.header("content-type"), "text/plain; charset=utf-8");
    }
    auto not_multipart = c.send({"POST", "/api/settings/notification-sound", {{"content-type", "audio/wav"}}, "RIFF"});
    EXPECT_EQ(not_multipart.status, 400u);
    EXPECT_EQ(not_multipart.body, "Invalid `boundary` for `multipart/form-data` request");
    // The first 60 characters are the 28 of the delimiter line, its CRLF, and
    // "Content-Disposition: form-data". The body therefore stops inside the part's headers and has
    // no closing delimiter.
    auto cut_off = c.send({"POST",
                           "/api/settings/notification-sound",
                           {{"content-type", "multipart/form-data; boundary=" + boundary}},
                           file_part("file", "a.wav", "x").substr(0, 60)});
    EXPECT_EQ(cut_off.status, 400u);
    EXPECT_EQ(cut_off.body, "Error parsing `multipart/form-data` request");
    // One look covers all the refusals above, since they share one app. It has to come before the
    // full-size upload, which does store a file.
    EXPECT_TRUE(files_in(app.config_dir() / "sounds").empty());

    // Exactly the limit is stored.
    auto full = upload(c, file_part("file", "full.wav", std::string(limit, 'a')));
    EXPECT_EQ(full.status, 200u);
    EXPECT_EQ(std::filesystem::file_size(app.config_dir() / "sounds" / "full.wav"), limit);
}

TEST(SoundRoutes, DeleteRefusesNamesOutsideTheFolder) {
    TestApp app;
    auto c = app.client();
    // This file lies one level above the sounds folder, exactly where "..%2Fsecret.wav" would lead
    // if the decoded name were joined to the folder path.
    test::write_file(app.config_dir() / "secret.wav", "keep");
    // The escapes stand for a slash, a backslash and a zero byte, so the check must see the
    // decoded name. The last case could not leave the folder, yet two dots in a row are refused
    // there too.
    for (const char* target : {"..", "..%2Fsecret.wav", "a%5Cb.wav", "C:x.wav", "x%00.wav", "a..b.wav"}) {
        auto res = c.send({"DELETE", std::string("/api/settings/notification-sound/") + target, {}, std::nullopt});
        EXPECT_EQ(res.status, 400u) << target;
        EXPECT_EQ(res.body, "invalid filename") << target;
    }
    EXPECT_EQ(read_file(app.config_dir() / "secret.wav"), "keep");
}

TEST(SoundRoutes, UploadsDoNotFollowLinksInTheFolder) {
    TestApp app;
    auto c = app.client();
    std::filesystem::create_directories(app.config_dir() / "sounds");
    test::write_file(app.config_dir() / "target.txt", "untouched");
    // The link's name has an allowed extension and needs no replacement, so the upload gets past
    // the name checks and fails at the write, hence 500 and not 400.
    std::filesystem::create_symlink(app.config_dir() / "target.txt", app.config_dir() / "sounds" / "link.wav");
    auto res = upload(c, file_part("file", "link.wav", "overwrite"));
    EXPECT_EQ(res.status, 500u);
    EXPECT_EQ(read_file(app.config_dir() / "target.txt"), "untouched");
}

}  // namespace
}  // namespace kestrova::test
