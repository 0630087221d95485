#include <gtest/gtest.h>

#include "db/jobs/sealed_dump.hpp"

namespace kestrova::db::jobs::sealed {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(SealedDump, RoundTripsAndAddsTheHeaderAndTag) {
    for (std::string_view plain : {std::string_view(""), std::string_view("COPY t FROM stdin;\n1\n\\.\n")}) {
        auto sealed_bytes = seal(bytes(plain), "secret");
        ASSERT_TRUE(sealed_bytes);
        EXPECT_EQ(sealed_bytes->size(), plain.size() + 44);
        auto opened = open(*sealed_bytes, "secret");
        ASSERT_TRUE(opened) << opened.error().display();
        EXPECT_EQ(*opened, bytes(plain));
    }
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
    auto a = seal(bytes("same dump"), "p");
    auto b = seal(bytes("same dump"), "p");
    ASSERT_TRUE(a && b);
    EXPECT_NE(std::vector(a->begin(), a->begin() + 28), std::vector(b->begin(), b->begin() + 28));
    EXPECT_TRUE(open(*b, "p"));
}

TEST(SealedDump, RefusesWrongPassphrasesAndDamagedFiles) {
    auto good = seal(bytes("dump of the shop"), "correct horse");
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
