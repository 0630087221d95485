/*
 * Checks that access keys are hashed into Argon2 PHC strings and that verification follows what
 * such a string says. Strings from hash_key are tested for their exact form, and others are built
 * with the Argon2 library directly so that verify_key is not judged only by its own counterpart.
 * Broken strings are derived from a good one and must simply fail to match. The task versions are
 * run to completion through a test helper, and session secrets are checked for form and
 * difference.
 */
#include <argon2.h>
#include <gtest/gtest.h>

#include "auth/access_key.hpp"
#include "support/io_threads.hpp"
#include "support/pattern.hpp"
#include "util/base64.hpp"

namespace kestrova::auth {
namespace {

// A PHC string made by the reference library itself, for the other variants and versions.
std::string reference_hash(argon2_type type, std::uint32_t version, std::string_view key, std::uint32_t m = 8,
                           std::uint32_t t = 1, std::uint32_t p = 1, std::size_t out_len = 32) {
    const std::string salt = "saltsaltsaltsalt";
    std::vector<char> encoded(argon2_encodedlen(t, m, p, salt.size(), out_len, type) + 1);
    // The library takes passes before memory, the reverse of this function's own parameter order.
    // The null pointer means the raw output is not wanted, only the encoded string.
    int rc = argon2_hash(t, m, p, key.data(), key.size(), salt.data(), salt.size(), nullptr, out_len, encoded.data(),
                         encoded.size(), type, version);
    EXPECT_EQ(rc, ARGON2_OK) << argon2_error_message(rc);
    return encoded.data();
}

TEST(AccessKey, NewHashIsAStandardPhcStringThatVerifiesOnlyItsKey) {
    auto hash = hash_key("correct horse");
    ASSERT_TRUE(hash) << hash.error().message();
    // The parts add up as 9 for "$argon2id", 5 for the version, 16 for the parameters, 23 for the
    // salt with its "$" and 44 for the output with its "$". Unpadded Base64 turns a 16-byte salt
    // into 22 characters and a 32-byte output into 43.
    EXPECT_EQ(hash->size(), 97u);
    EXPECT_TRUE(test::matches(*hash, R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})"))
        << *hash;
    EXPECT_TRUE(verify_key("correct horse", *hash));
    // These are near misses: the key is neither trimmed nor case-folded, and a missing last letter
    // counts.
    for (const char* wrong : {"correct horse ", " correct horse", "Correct horse", "", "correct hors"})
        EXPECT_FALSE(verify_key(wrong, *hash)) << wrong;
    // A fresh salt each time, and both verify.
    auto again = hash_key("correct horse");
    EXPECT_NE(*again, *hash);
    EXPECT_TRUE(verify_key("correct horse", *again));
}

TEST(AccessKey, KeysAreTheirUtf8BytesWithoutNormalisation) {
    // Both strings look the same on screen, but this one has 5 bytes and the next has 6, so they
    // count as different keys.
    const std::string composed = "caf\xC3\xA9";     // é as one code point
    const std::string decomposed = "cafe\xCC\x81";  // e + combining acute
    auto hash = hash_key(composed);
    ASSERT_TRUE(hash);
    EXPECT_TRUE(verify_key(composed, *hash));
    EXPECT_FALSE(verify_key(decomposed, *hash));
}

TEST(AccessKey, VerificationReadsWhatTheStringSays) {
    const std::string key = "k3y";
    for (auto type : {Argon2_id, Argon2_i, Argon2_d})
        for (auto version : {ARGON2_VERSION_10, ARGON2_VERSION_13}) {
            // Two lanes need at least 16 KiB, as Argon2 asks for 8 KiB per lane.
            auto phc = reference_hash(type, version, key, 16, 2, 2);
            EXPECT_TRUE(verify_key(key, phc)) << phc;
            EXPECT_FALSE(verify_key("other", phc)) << phc;
        }
    // Version and parameters may be left out: 19 and m=19456,t=2,p=1 then.
    auto full = reference_hash(Argon2_id, ARGON2_VERSION_13, key, 19456, 2, 1);
    auto without_version = test::replace_all(full, R"(\$v=19)", "");
    EXPECT_TRUE(verify_key(key, without_version)) << without_version;
    // Leaving the parameters out works only because full was made with exactly the defaults. With
    // other costs the recomputed output would differ and the key would not match.
    auto without_params = test::replace_all(without_version, R"(\$m=19456,t=2,p=1)", "");
    EXPECT_TRUE(verify_key(key, without_params)) << without_params;
    // An output of another length is compared at its own length.
    EXPECT_TRUE(verify_key(key, reference_hash(Argon2_id, ARGON2_VERSION_13, key, 8, 1, 1, 10)));
    // Argon2 mixes the output length into the hash, so a shorter output is not a prefix of a
    // longer one. Verification has to compute with the length found in the string.
    EXPECT_TRUE(verify_key(key, reference_hash(Argon2_id, ARGON2_VERSION_13, key, 8, 1, 1, 64)));
}

TEST(AccessKey, KeyIdAndDataParametersAreAccepted) {
    const std::string key = "k3y";
    const std::string salt = "saltsaltsaltsalt";
    const std::string data = "context";
    std::string out(32, '\0');
    // The plain argon2_hash call has no argument for associated data, so the context is filled by
    // hand. Zeroing it first leaves the secret, the flags and the allocator callbacks unset.
    argon2_context ctx{};
    ctx.out = reinterpret_cast<std::uint8_t*>(out.data());
    ctx.outlen = 32;
    // The C interface takes non-const pointers, hence the casts. With no flags set the library
    // does not clear the key.
    ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(key.data()));
    // The length of "k3y", written out, so it has to change along with the key. The same holds for
    // the salt's 16 below.
    ctx.pwdlen = 3;
    ctx.salt = reinterpret_cast<std::uint8_t*>(const_cast<char*>(salt.data()));
    ctx.saltlen = 16;
    ctx.ad = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data.data()));
    ctx.adlen = static_cast<std::uint32_t>(data.size());
    ctx.t_cost = 1;
    ctx.m_cost = 8;
    ctx.lanes = ctx.threads = 1;
    ctx.version = ARGON2_VERSION_13;
    ASSERT_EQ(argon2_ctx(&ctx, Argon2_id), ARGON2_OK);
    // PHC strings carry Base64 without padding.
    auto b64 = [](std::string_view s) { return util::base64_encode(s, util::Base64Padding::none); };
    const std::string phc = "$argon2id$v=19$m=8,t=1,p=1,keyid=" + b64("id") + ",data=" + b64(data) + "$" + b64(salt) +
                            "$" + b64(out);
    EXPECT_TRUE(verify_key(key, phc));
    // The output was computed over the data, so the same string without it must not match. The
    // keyid has no field in the context and does not affect the output.
    EXPECT_FALSE(verify_key(key, "$argon2id$v=19$m=8,t=1,p=1$" + b64(salt) + "$" + b64(out)));
}

TEST(AccessKey, UnreadableStringsMatchNothing) {
    const std::string key = "k3y";
    auto good = reference_hash(Argon2_id, ARGON2_VERSION_13, key);
    ASSERT_TRUE(verify_key(key, good));
    // Starts at the "$" after the parameters, so it holds "$salt$output" and can be put behind any
    // altered head. As good was just verified, a refusal below comes from the alteration.
    const auto salt_and_output = good.substr(good.find("$", good.find("p=")));
    const std::string cases[] = {
        "",
        "argon2id$v=19$m=8,t=1,p=1" + salt_and_output,       // no leading "$"
        "$scrypt$v=19$m=8,t=1,p=1" + salt_and_output,        // another algorithm
        "$argon2id$v=18$m=8,t=1,p=1" + salt_and_output,      // unknown version
        "$argon2id$v=19$m=8,t=1,p=1,x=1" + salt_and_output,  // unknown parameter
        "$argon2id$v=19$m=8,t=1,t=1,p=1" + salt_and_output,  // parameter twice
        "$argon2id$v=19$m=8,t=0,p=1" + salt_and_output,      // no passes
        "$argon2id$v=19$m=4,t=1,p=1" + salt_and_output,      // too little memory
        "$argon2id$v=19$m=8,t=1,p=2" + salt_and_output,      // under 8 KiB per lane
        "$argon2id$v=19$m=8,t=1,p=0" + salt_and_output,      // no lanes
        good.substr(0, good.rfind('$')),                     // output missing
        good.substr(0, good.rfind('$')) + "$!!!!",           // output not Base64
        good.substr(0, good.rfind('$')) + "$" + util::base64_encode("short", util::Base64Padding::none),
        good + "=",  // padding
    };
    for (const auto& phc : cases) EXPECT_FALSE(verify_key(key, phc)) << phc;
}

TEST(AccessKey, TasksRunOnTheBlockingPoolAndNewSecretsAreHex) {
    auto hash = test::run_task([]() { return hash_key_task("pool key"); });
    ASSERT_TRUE(hash);
    // The hash is captured by reference, which holds because run_task returns only with the
    // finished result.
    EXPECT_TRUE(test::run_task([&]() { return verify_key_task("pool key", *hash); }));
    EXPECT_FALSE(test::run_task([&]() { return verify_key_task("other", *hash); }));

    auto a = new_session_secret();
    auto b = new_session_secret();
    // 64 hex digits stand for 32 bytes.
    EXPECT_TRUE(test::matches(a, "[0-9a-f]{64}")) << a;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace kestrova::auth
