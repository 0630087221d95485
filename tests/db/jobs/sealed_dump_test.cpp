#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "db/jobs/sealed_dump.hpp"
#include "support/temp_dir.hpp"

namespace kestrova::db::jobs::sealed {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The sealed file of a dump holding `plain`, sealed as a backup seals it.
std::expected<std::vector<std::uint8_t>, DbError> seal(std::string_view plain, std::string_view passphrase) {
    test::TempDir dir;
    std::ofstream(dir / "dump", std::ios::binary) << plain;
    auto key = new_sealing_key(passphrase);
    if (!key) return std::unexpected(key.error());
    if (auto sealed = seal_file(dir / "dump", dir / "sealed", *key); !sealed) return std::unexpected(sealed.error());
    return file_bytes(dir / "sealed");
}

// Dumps are sealed a megabyte at a time: those of several pieces, and of a
// piece and a byte, open as those of one.
TEST(SealedDump, RoundTripsAndAddsTheHeaderAndTag) {
    std::string large;
    for (std::size_t i = 0; large.size() < 2 * 1024 * 1024 + 1; ++i) large += std::to_string(i * 7919) + "\n";
    for (std::string_view plain : {std::string_view(""), std::string_view("COPY t FROM stdin;\n1\n\\.\n"),
                                   std::string_view(large), std::string_view(large).substr(0, 1024 * 1024 + 1)}) {
        SCOPED_TRACE(plain.size());
        auto sealed_bytes = seal(plain, "secret");
        ASSERT_TRUE(sealed_bytes) << sealed_bytes.error().display();
        EXPECT_EQ(sealed_bytes->size(), plain.size() + 44);
        auto opened = open(*sealed_bytes, "secret");
        ASSERT_TRUE(opened) << opened.error().display();
        EXPECT_TRUE(*opened == bytes(plain));
    }
}

TEST(SealedDump, ASealedFileIsPrivateAndReplacesWhatWasThere) {
    test::TempDir dir;
    std::ofstream(dir / "dump", std::ios::binary) << "-- dump\n";
    std::ofstream(dir / "sealed", std::ios::binary) << std::string(500, 'o');
    ::chmod((dir / "sealed").c_str(), 0644);
    auto key = new_sealing_key("p");
    ASSERT_TRUE(key);
    ASSERT_TRUE(seal_file(dir / "dump", dir / "sealed", *key));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "sealed").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto opened = open(file_bytes(dir / "sealed"), "p");
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(*opened, bytes("-- dump\n"));
}

// A file made outside this code in the stored layout: salt, nonce, ciphertext
// and tag, under Argon2id (64 MiB, 3 passes, 1 lane) of the passphrase.
TEST(SealedDump, OpensAFileOfTheStoredLayout) {
    const std::vector<std::uint8_t> file{200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212,
                                         213, 214, 215, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109,
                                         110, 111, 158, 13,  23,  136, 121, 70,  110, 13,  252, 53,  177,
                                         191, 163, 216, 81,  115, 252, 26,  11,  130, 187, 179, 196, 119};
    auto opened = open(file, "correct horse");
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(*opened, bytes("-- dump\n"));
}

TEST(SealedDump, SealingTwiceDrawsNewSaltAndNonce) {
    auto a = seal("same dump", "p");
    auto b = seal("same dump", "p");
    ASSERT_TRUE(a && b);
    EXPECT_NE(std::vector(a->begin(), a->begin() + 28), std::vector(b->begin(), b->begin() + 28));
    EXPECT_TRUE(open(*b, "p"));
}

TEST(SealedDump, RefusesWrongPassphrasesAndDamagedFiles) {
    auto good = seal("dump of the shop", "correct horse");
    ASSERT_TRUE(good);
    struct Case {
        std::string name;
        std::vector<std::uint8_t> file;
        std::string passphrase;
        std::string error;
    };
    auto flipped = [&](std::size_t at) {
        auto copy = *good;
        copy[at] ^= 0x01;
        return copy;
    };
    std::vector<Case> cases = {
        {"wrong passphrase", *good, "correct horse ", "driver error: aes-gcm decrypt: aead::Error"},
        {"salt", flipped(0), "correct horse", "driver error: aes-gcm decrypt: aead::Error"},
        {"nonce", flipped(20), "correct horse", "driver error: aes-gcm decrypt: aead::Error"},
        {"ciphertext", flipped(30), "correct horse", "driver error: aes-gcm decrypt: aead::Error"},
        {"tag", flipped(good->size() - 1), "correct horse", "driver error: aes-gcm decrypt: aead::Error"},
        {"cut to 43 bytes", std::vector(good->begin(), good->begin() + 43), "correct horse",
         "driver error: encrypted file too short to contain header"},
        {"44 bytes never sealed", std::vector<std::uint8_t>(44, 7), "correct horse",
         "driver error: aes-gcm decrypt: aead::Error"},
        {"cut by one byte", std::vector(good->begin(), good->end() - 1), "correct horse",
         "driver error: aes-gcm decrypt: aead::Error"},
    };
    for (const auto& c : cases) {
        auto opened = open(c.file, c.passphrase);
        ASSERT_FALSE(opened) << c.name;
        EXPECT_EQ(opened.error().display(), c.error) << c.name;
    }
}

TEST(SealedDump, KeyDependsOnEveryPassphraseByteOnly) {
    std::vector<std::uint8_t> salt(16, 0x02);
    auto key = derive_key("password", salt);
    ASSERT_TRUE(key);
    auto again = derive_key("password", salt);
    EXPECT_EQ(*key, *again);
    EXPECT_NE(*key, *derive_key("password ", salt));
}

}  // namespace
}  // namespace kestrova::db::jobs::sealed
