/*
 * Checks that private key files of many formats are read into libssh keys, and that wrong
 * passphrases and unusable files give errors. Good keys come from the shared fixtures, and their
 * public half is compared with the .pub file that ssh-keygen wrote. Tests that need those fixtures
 * skip when the set is empty, while the test of bad files writes its own and runs regardless.
 */
#include "db/ssh_tunnel/key_file.hpp"

#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include "key_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::db::ssh_tunnel {
namespace {

// The base64 field of an OpenSSH public-key line.
std::string public_key_field(const std::filesystem::path& file) {
    // The line reads type, Base64, comment, separated by spaces. The field runs from after the
    // first space to the second; without a second space, substr cuts the overlong count at the end
    // of the text.
    auto line = test::read_file(file);
    auto start = line.find(' ') + 1;
    return line.substr(start, line.find(' ', start) - start);
}

// libssh allocates the text, so it is copied and then released with libssh's own function. A
// failed export gives an empty string, which cannot equal a real public key field.
std::string exported_public_key(const KeyPtr& key) {
    char* text = nullptr;
    if (ssh_pki_export_pubkey_base64(key.get(), &text) != SSH_OK) return {};
    std::string out(text);
    ssh_string_free_char(text);
    return out;
}

TEST(KeyFile, ReadsEveryFormatWithItsPassphraseOnly) {
    const auto& keys = test_keys::all();
    if (keys.empty()) GTEST_SKIP() << "ssh-keygen or puttygen missing";
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        // An unencrypted key is read with no passphrase at all, not with an empty one.
        auto right = read_key_file(k.path.string(), k.encrypted ? std::optional(test_keys::passphrase) : std::nullopt);
        ASSERT_TRUE(right) << right.error().text;
        EXPECT_EQ(exported_public_key(*right), public_key_field(k.public_key));
        // The two refusals below make sense only for a key that has a passphrase.
        if (!k.encrypted) continue;
        EXPECT_FALSE(read_key_file(k.path.string(), std::nullopt));
        EXPECT_FALSE(read_key_file(k.path.string(), std::string("wrong passphrase")));
    }
}

TEST(KeyFile, RefusesFilesThatAreNoKeys) {
    test::TempDir dir;
    // The explicit length covers all six bytes; 0xff can never occur in UTF-8.
    test::write_file(dir / "binary", std::string("\xff\xfe key", 6));
    test::write_file(dir / "text", "just some text\n");
    test::write_file(dir / "ppk", "PuTTY-User-Key-File-9: ssh-rsa\n");
    struct Case {
        std::filesystem::path path;
        std::string error_part;
    };
    // Each case stops at a later stage: opening the file, reading it as text, recognising a
    // format, and accepting the PuTTY version. The first path is deliberately never written.
    const Case cases[] = {
        {dir / "missing", "No such file"},
        {dir / "binary", "valid UTF-8"},
        {dir / "text", "cannot decode"},
        {dir / "ppk", "unsupported version"},
    };
    for (const auto& c : cases) {
        auto key = read_key_file(c.path.string(), std::nullopt);
        ASSERT_FALSE(key) << c.path;
        EXPECT_NE(key.error().text.find(c.error_part), std::string::npos) << key.error().text;
    }
}

TEST(KeyFile, PuttyKeyWithAlteredContentFailsItsCheck) {
    const auto& keys = test_keys::all();
    if (keys.empty()) GTEST_SKIP() << "ssh-keygen or puttygen missing";
    for (const auto& k : keys) {
        // Encrypted keys are left out because they would fail for want of a passphrase before the
        // MAC could be the reason.
        if (k.path.extension() != ".ppk" || k.encrypted) continue;
        auto text = test::read_file(k.path);
        auto comment = text.find("Comment: ");
        // "Comment: " is 9 characters long, so the x lands at the start of the comment's value.
        // The file still parses, but a PuTTY MAC also covers the comment, so the check must fail.
        text.insert(comment + 9, "x");
        auto key = decode_private_key(text, std::nullopt);
        ASSERT_FALSE(key) << k.name;
        EXPECT_NE(key.error().text.find("MAC mismatch"), std::string::npos) << key.error().text;
    }
}

}  // namespace
}  // namespace kestrova::db::ssh_tunnel
