/*
 * Checks how SecretStore saves secrets in a credential store and falls back to encrypted copies
 * when that store is unavailable. Saving yields no value when the entry was stored, or a Base64
 * copy that the caller has to keep and pass back when reading. The fixture joins a fake credential
 * store, whose failures a test switches on and off, with key material in a temporary folder.
 * Further tests pin the layout and the refusals of copies, the Secret Service store without a
 * session bus, and the text of each error kind.
 */
#include "db/secret_store.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "db/fallback_cipher.hpp"
#include "support/fake_credential_store.hpp"
#include "support/io_threads.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"

namespace kestrova::db {
namespace {

namespace fs = std::filesystem;
using platform::CredentialFailure;
using test::run_task;

const CredentialFailure unavailable = test::FakeCredentialStore::unavailable();

class SecretStoreTest : public testing::Test {
protected:
    // Only the machine id is written up front. The key file is left for the code under test to
    // create when it first needs a key, which two of the tests check.
    SecretStoreTest() { test::write_file(dir / "machine-id", "0123456789abcdef0123456789abcdef\n"); }

    fallback::KeySources sources(const std::string& key_file = "kestrova/secret-store.key",
                                 const std::string& machine = "machine-id") const {
        // The first machine id path does not exist, so every key derivation here also has to move
        // on to the second candidate.
        return {dir / key_file, {dir / "missing-machine-id", dir / machine}};
    }
    // Each call builds a new SecretStore over the same fake and, by default, the same key paths. A
    // copy made by one instance therefore opens in another only because the key comes from the
    // files, not from memory.
    SecretStore store(fallback::KeySources keys) { return SecretStore(fake.seam(), std::move(keys)); }
    SecretStore store() { return store(sources()); }

    // A fallback copy of `secret`, made while the store is unavailable.
    std::string copy_of(const std::string& secret) {
        fake.fail_with(unavailable);
        auto copy = store().set_blocking("ref", secret);
        // Runs before the result is checked, so the fake works again even when no copy was made.
        // The checks below are non-fatal because a function returning a string cannot use ASSERT;
        // a failure returns an empty string.
        fake.fail_with(std::nullopt);
        EXPECT_TRUE(copy && *copy);
        return copy && *copy ? **copy : "";
    }

    test::TempDir dir;
    test::FakeCredentialStore fake;
};

TEST_F(SecretStoreTest, WorkingStoreKeepsTheSecretAndNeedsNoCopy) {
    auto s = store();
    auto stored = run_task([&] { return s.set_secret("db:1", "hunter2"); });
    ASSERT_TRUE(stored);
    // No value means the entry was stored and the caller has nothing to keep.
    EXPECT_FALSE(stored->has_value());
    EXPECT_EQ(fake.entries().at("kestrova/db:1"), "hunter2");
    // The entry wins over a copy that says something else.
    const std::string other = copy_of("other");
    auto read = run_task([&] { return s.get_secret("db:1", other); });
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value_or("?"), "hunter2");

    run_task([&] { return s.delete_secret("db:1"); });
    run_task([&] { return s.delete_secret("db:1"); });  // no entry: still fine
    // With neither an entry nor a copy, reading succeeds without a value, so a missing secret can
    // be told apart from a failing store.
    auto gone = s.get_blocking("db:1", std::nullopt);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->has_value());
}

TEST_F(SecretStoreTest, UnavailableStoreHandsBackCopiesThatOpenToTheSecret) {
    // Both of these classes lead to a copy; the class "other" does not, as the refusal test below
    // shows.
    for (auto cls : {CredentialFailure::Class::platform_failure, CredentialFailure::Class::no_storage_access}) {
        fake.fail_with(CredentialFailure{cls, "down"});
        auto s = store();
        auto first = s.set_blocking("ref", "pa ss ✓");
        auto second = s.set_blocking("ref", "pa ss ✓");
        ASSERT_TRUE(first && *first && second && *second);
        EXPECT_NE(**first, **second) << "each copy has its own nonce";
        for (const auto& copy : {**first, **second}) {
            auto read = s.get_blocking("ref", copy);  // the store is still down
            ASSERT_TRUE(read) << read.error().display();
            EXPECT_EQ(read->value_or("?"), "pa ss ✓");
        }
        fake.fail_with(std::nullopt);  // back, but without an entry under the reference
        EXPECT_EQ(s.get_blocking("ref", **first)->value_or("?"), "pa ss ✓");
    }
    // Neither saving during the outage nor reading a copy after it puts an entry into the store.
    EXPECT_TRUE(fake.entries().empty());
}

TEST_F(SecretStoreTest, CopyOfAnEmptySecretIsNonceAndTagOnly) {
    const std::string copy = copy_of("");
    // A 12-byte nonce and a 16-byte tag make 28 bytes, with no ciphertext between them.
    EXPECT_EQ(util::base64_decode(copy)->size(), 28u);
    EXPECT_EQ(store().get_blocking("ref", copy)->value_or("?"), "");
}

TEST_F(SecretStoreTest, RefusalOfTheEntryIsAnErrorAndMakesNoCopy) {
    fake.fail_with(CredentialFailure{CredentialFailure::Class::other,
                                     "Attribute 'password' is longer than platform limit of 2560 chars"});
    auto stored = store().set_blocking("ref", "x");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().display(),
              "credential storage error: Attribute 'password' is longer than platform limit of 2560 chars");
    // The key file is created on the way to making a copy, so its absence shows that the fallback
    // was not even started.
    EXPECT_FALSE(fs::exists(sources().key_file)) << "no key was needed";
}

TEST_F(SecretStoreTest, CopiesThatCannotBeOpened) {
    const std::string good = copy_of("secret");
    std::string altered = *util::base64_decode(good);
    // Bytes 0 to 11 are the nonce and 12 to 17 the ciphertext of "secret", so index 14 flips one
    // bit in the third encrypted byte.
    altered[14] ^= 0x01;
    struct Case {
        std::string name;
        std::string copy;
        // Matched as a prefix, so the rows can leave out the library's own wording after it.
        std::string error;
    };
    // The symbol 64 is the character code of "@". The good copy has 12 + 6 + 16 = 34 bytes, whose
    // Base64 ends in two padding signs, so cutting one character leaves the padding incomplete.
    // Eleven bytes cannot hold the nonce; 12 and 27 pass that check but fall short of 28, so they
    // fail in decryption.
    const std::vector<Case> cases = {
        {"not base64", "@@@@", "credential storage error: invalid blob: Invalid symbol 64, offset 0."},
        {"missing padding", good.substr(0, good.size() - 1), "credential storage error: invalid blob: "},
        {"11 bytes", util::base64_encode(std::string(11, 'a')), "credential storage error: blob too short"},
        {"12 bytes", util::base64_encode(std::string(12, 'a')), "credential storage error: decrypt failed: "},
        {"27 bytes", util::base64_encode(std::string(27, 'a')), "credential storage error: decrypt failed: "},
        {"one byte changed", util::base64_encode(altered), "credential storage error: decrypt failed: "},
    };
    auto s = store();
    for (const auto& c : cases) {
        auto read = s.get_blocking("ref", c.copy);
        ASSERT_FALSE(read) << c.name;
        EXPECT_TRUE(read.error().display().starts_with(c.error)) << c.name << ": " << read.error().display();
    }
}

TEST_F(SecretStoreTest, CopyOpensOnlyWithTheSameKeyFileAndMachine) {
    const std::string copy = copy_of("secret");
    test::write_file(dir / "other-machine-id", "fedcba9876543210fedcba9876543210\n");
    // The first pair keeps the machine id but names a key file that does not exist yet, so a new
    // random one takes its place; the second keeps the key file and changes the machine. Either
    // difference alone must give another key.
    for (const auto& keys :
         {sources("elsewhere/secret-store.key"), sources("kestrova/secret-store.key", "other-machine-id")}) {
        auto read = store(keys).get_blocking("ref", copy);
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error().display().starts_with("credential storage error: decrypt failed: "));
    }
    // The original pair still opens the copy, so the failures above came from the keys and not
    // from a damaged copy.
    EXPECT_EQ(store().get_blocking("ref", copy)->value_or("?"), "secret");
}

// A copy made outside this code in the stored layout: Base64 of the nonce, the
// ciphertext and the tag, under HMAC-SHA256(key file, HMAC-SHA256(machine id, label)).
TEST_F(SecretStoreTest, OpensACopyOfTheStoredLayout) {
    std::string secret(32, '\0');
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<char>(i);
    test::write_file(sources().key_file, secret);
    // A key file that others can read is refused, so the mode is narrowed before the key is
    // derived.
    fs::permissions(sources().key_file, fs::perms::owner_read | fs::perms::owner_write);
    auto key = fallback::derive_key(sources());
    ASSERT_TRUE(key) << key.error().display();
    // The literal depends on the 32 counting bytes above and on the fixture's machine id; changing
    // either breaks it. Round trips would still pass if derivation and layout changed together on
    // both sides, while this line would fail, as would copies that users already hold.
    EXPECT_EQ(fallback::open(key, "ZGVmZ2hpamtsbW5vJei1KCkTvUyNrX8OPjUT7+WjNgdrroH2Aw=="), "s3cret \u00e9");
}

TEST_F(SecretStoreTest, KeyFileIsPrivateRandomAndRefusedWhenOthersCanReadIt) {
    // Called for its side effect: making a copy creates the key file and its folder.
    copy_of("x");
    const fs::path key_file = sources().key_file;
    struct stat st {};
    ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
    // The mask removes the file type bits, leaving only the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(::stat(key_file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Read access for the group alone is enough for the refusal.
    fs::permissions(key_file, fs::perms::group_read, fs::perm_options::add);
    auto key = store().fallback_key();
    ASSERT_FALSE(key);
    EXPECT_TRUE(key.error().display().starts_with("credential storage error: fallback key file unavailable: "));
}

TEST_F(SecretStoreTest, NoMachineIdentifierFailsTheFallback) {
    fake.fail_with(unavailable);
    // Both candidate paths are now missing, so no key can be derived and saving reports an error
    // instead of handing back a copy.
    auto stored = store(sources("kestrova/secret-store.key", "nowhere")).set_blocking("ref", "x");
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().display().starts_with("credential storage error: machine id unavailable: "))
        << stored.error().display();
}

TEST_F(SecretStoreTest, PlaintextThatIsNotUtf8IsRefusedWithTheDecodersMessage) {
    auto s = store();
    auto key = s.fallback_key();
    ASSERT_TRUE(key);
    struct Case {
        std::string bytes;
        std::string error;
    };
    // 0xff can never begin a UTF-8 sequence, so one byte is invalid at index 2. 0xe2 0x9c starts a
    // three-byte character that the text ends too early, which is reported as incomplete.
    for (const auto& c : std::vector<Case>{{"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
                                           {"ab\xe2\x9c", "incomplete utf-8 byte sequence from index 2"}}) {
        // Sealed with the store's real key, so decryption succeeds and only the UTF-8 check can
        // fail.
        auto read = s.get_blocking("ref", *fallback::seal(*key, c.bytes));
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().display(), "credential storage error: " + c.error);
    }
}

TEST(SecretServiceStore, WithoutASessionBusTheStoreIsUnavailableAndTheCopyIsUsed) {
    test::TempDir dir;
    test::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    // D-Bus clients may look for a socket named "bus" in the runtime directory when no address is
    // set; an empty folder closes that route too.
    env.set("XDG_RUNTIME_DIR", dir.path().string());
    auto system = platform::secret_service_store();
    auto written = system.write(secret_service_name, "ref", "x");
    ASSERT_FALSE(written);
    // This flag is what sends the save below to the fallback.
    EXPECT_TRUE(written.error().store_unavailable());

    test::write_file(dir / "machine-id", "0123456789abcdef0123456789abcdef\n");
    SecretStore s(system, {dir / "kestrova/secret-store.key", {dir / "machine-id"}});
    auto copy = s.set_blocking("ref", "api-key");
    ASSERT_TRUE(copy && *copy);
    EXPECT_EQ(s.get_blocking("ref", **copy)->value_or("?"), "api-key");
}

TEST(DbErrorText, EachKindShowsItsPrefix) {
    using K = DbError::Kind;
    // The kind not_implemented drops its message, and an empty message still leaves the prefix
    // with its trailing space.
    const std::vector<std::pair<DbError, std::string>> cases = {
        {{K::not_found, "x"}, "connection not found: x"},
        {{K::driver, "x"}, "driver error: x"},
        {{K::ssh_tunnel, "x"}, "ssh tunnel error: x"},
        {{K::credential, "x"}, "credential storage error: x"},
        {{K::invalid_input, ""}, "invalid input: "},
        {{K::safe_mode, "x"}, "safe mode policy: x"},
        {{K::io, "x"}, "io error: x"},
        {{K::serialization, "x"}, "serialization error: x"},
        {{K::not_implemented, "x"}, "not implemented"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

}  // namespace
}  // namespace kestrova::db
