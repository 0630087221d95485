/*
 * Runs the class that encrypts jump-host passwords for storage against real key files in temporary
 * directories. Each test builds a key file path and a machine id file, encrypts or takes a stored
 * text, and then checks what decryption gives back. The two files together decide whether a stored
 * text opens, so tests that expect success must keep both the same between encrypt and decrypt.
 */
#include "db/ssh_tunnel/jump_host_password.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"
#include "util/base64.hpp"

namespace kestrova::db::ssh_tunnel {
namespace {

// Writes the machine id first and returns the key path without creating that file or its folder.
// Callers that never encrypt must put a key there themselves.
CredentialKeySources sources_in(const test::TempDir& dir, const std::string& machine_id = "machine-a") {
    test::write_file(dir / "machine-id", machine_id + "\n");
    return {dir / "config" / "ssh-tunnel.key", {dir / "machine-id"}};
}

TEST(JumpHostPassword, RoundTripsWithAFreshNonceEachTime) {
    test::TempDir dir;
    JumpHostPassword passwords(sources_in(dir));
    for (std::string plain : {"s3cret", "", "pässwörd with spaces"}) {
        auto first = passwords.encrypt(plain);
        auto second = passwords.encrypt(plain);
        // Both results are checked before they are dereferenced below.
        ASSERT_TRUE(first && second);
        EXPECT_NE(*first, *second);
        EXPECT_EQ(passwords.decrypt(*first), plain);
        EXPECT_EQ(passwords.decrypt(*second), plain);
    }
    // 12-byte nonce and 16-byte tag around nothing: 28 bytes, 40 Base64 characters.
    EXPECT_EQ(passwords.encrypt("")->size(), 40u);

    struct stat st {};
    ASSERT_EQ(::stat((dir / "config" / "ssh-tunnel.key").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions, which must allow
    // the owner alone to read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(JumpHostPassword, RefusesWhatItDidNotProtect) {
    test::TempDir dir;
    JumpHostPassword passwords(sources_in(dir));
    auto stored = *passwords.encrypt("s3cret");
    std::string tampered = stored;
    // Always changes the character, whatever it was, and keeps the text valid Base64. Character 20
    // begins the sixth group of four, so it holds the top bits of byte 15; after a 12-byte nonce
    // that is the fourth byte of the ciphertext.
    tampered[20] = tampered[20] == 'A' ? 'B' : 'A';
    const std::string decryption_failed = "Decryption failed — credentials need to be re-entered";
    struct Case {
        std::string stored;
        std::string error_prefix;
    };
    // The errors follow the order of the checks: Base64 first, then length, then the tag. The
    // 20-byte case is longer than a nonce but shorter than the 28 bytes of nonce and tag, and is
    // still expected to fail as a decryption, not as too short.
    const Case cases[] = {
        {"", "Encrypted data too short"},
        {"plain password", "Base64 decode failed: "},
        {util::base64_encode("short"), "Encrypted data too short"},
        {util::base64_encode(std::string(20, 'x')), decryption_failed},
        {tampered, decryption_failed},
    };
    for (const auto& c : cases) {
        auto opened = passwords.decrypt(c.stored);
        ASSERT_FALSE(opened) << c.stored;
        EXPECT_TRUE(opened.error().text.starts_with(c.error_prefix)) << c.stored << " -> " << opened.error().text;
    }
}

// A password made outside this code in the stored layout: Base64 of the nonce,
// the ciphertext and the tag, under HMAC-SHA256(key file, SHA-256(machine id "\n" label)).
TEST(JumpHostPassword, OpensAPasswordOfTheStoredLayout) {
    test::TempDir dir;
    auto sources = sources_in(dir);
    std::string secret(32, '\0');
    // The key is the bytes 0 to 31, fixed so that the stored text below can be a constant.
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<char>(i);
    test::write_file(sources.key_file, secret);
    std::filesystem::permissions(sources.key_file, std::filesystem::perms(0600));
    // The 48 characters with two pads hold 34 bytes: 12 of nonce, 6 for the password and 16 of
    // tag. A change to the key derivation or layout breaks this test even when round trips still
    // pass.
    EXPECT_EQ(JumpHostPassword(sources).decrypt("ZGVmZ2hpamtsbW5vxlFeWcdonpJ9csN6OifaoyaXK917iQ=="), "s3cret");
}

TEST(JumpHostPassword, OpensOnlyWithTheSameMachineAndKeyFile) {
    test::TempDir dir;
    auto stored = *JumpHostPassword(sources_in(dir)).encrypt("s3cret");
    test::TempDir other_machine;
    // The same key file on another machine, and this machine with another key file.
    auto moved = sources_in(other_machine, "machine-b");
    // copy_file does not create folders, so the parent has to exist before the key is copied.
    std::filesystem::create_directories(moved.key_file.parent_path());
    std::filesystem::copy_file(dir / "config" / "ssh-tunnel.key", moved.key_file);
    std::filesystem::permissions(moved.key_file, std::filesystem::perms(0600));
    EXPECT_FALSE(JumpHostPassword(moved).decrypt(stored));
    test::TempDir fresh;
    // The machine id is again the default, but this directory holds no copy of the first key file.
    auto same_machine = sources_in(fresh);
    EXPECT_FALSE(JumpHostPassword(same_machine).decrypt(stored));
}

}  // namespace
}  // namespace kestrova::db::ssh_tunnel
