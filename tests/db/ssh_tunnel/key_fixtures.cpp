/*
 * Generates the test keys by running ssh-keygen for each format and then puttygen for those that
 * need a PuTTY file. The set is built on the first call and shared by later ones, since making
 * keys is slow. It is all or nothing: one failed tool run leaves it empty, which callers take as a
 * reason to skip.
 */
#include "key_fixtures.hpp"

#include "support/sshd_server.hpp"

namespace kestrova::db::ssh_tunnel::test_keys {

namespace {

struct Format {
    std::string name;
    std::vector<std::string> keygen_args;  // after -t TYPE
    std::string type;
    // Any other value is passed to puttygen as the version of the file to write.
    int ppk_version = 0;  // 0: keep ssh-keygen's file
};

// Each of the ten formats is made twice, without and with a passphrase, which gives 20 keys. The
// files live in dir, so it has to outlast the returned paths.
std::vector<KeyFile> make_all(const kestrova::test::TempDir& dir) {
    const Format formats[] = {
        {"openssh-ed25519", {}, "ed25519"},
        {"openssh-rsa", {"-b", "2048"}, "rsa"},
        {"pkcs1-rsa", {"-b", "2048", "-m", "PEM"}, "rsa"},
        {"pkcs8-rsa", {"-b", "2048", "-m", "PKCS8"}, "rsa"},
        {"pkcs8-ecdsa", {"-m", "PKCS8"}, "ecdsa"},
        {"sec1-ecdsa", {"-m", "PEM"}, "ecdsa"},
        {"ppk2-rsa", {"-b", "2048"}, "rsa", 2},
        {"ppk2-ed25519", {}, "ed25519", 2},
        {"ppk3-ed25519", {}, "ed25519", 3},
        {"ppk3-ecdsa", {}, "ecdsa", 3},
    };
    // puttygen takes a new passphrase from a file, not from an argument, so it is written before
    // the loop.
    kestrova::test::write_file(dir / "passphrase", passphrase);
    std::vector<KeyFile> keys;
    for (const auto& f : formats) {
        for (bool encrypted : {false, true}) {
            const std::string name = f.name + (encrypted ? "-encrypted" : "");
            const auto base = dir / name;
            std::vector<std::string> args = {"-q", "-t", f.type, "-C", name, "-f", base.string()};
            args.insert(args.end(), f.keygen_args.begin(), f.keygen_args.end());
            args.push_back("-N");
            // For PuTTY formats ssh-keygen writes an unprotected key even in the encrypted round,
            // because puttygen adds the passphrase afterwards and so needs none to open its input.
            // Passing -N with an empty string also keeps ssh-keygen from prompting.
            args.push_back(encrypted && f.ppk_version == 0 ? passphrase : "");
            if (!kestrova::test::run_tool("ssh-keygen", args)) return {};
            // The public half stays the .pub file of ssh-keygen even when the private path is
            // later switched to the .ppk file.
            KeyFile key{name, base, base.string() + ".pub", encrypted};
            if (f.ppk_version) {
                std::vector<std::string> putty = {base.string(),
                                                  "-O",
                                                  "private",
                                                  "-o",
                                                  base.string() + ".ppk",
                                                  "--ppk-param",
                                                  "version=" + std::to_string(f.ppk_version)};
                if (encrypted) {
                    putty.push_back("--new-passphrase");
                    putty.push_back((dir / "passphrase").string());
                }
                if (!kestrova::test::run_tool("puttygen", putty)) return {};
                key.path = base.string() + ".ppk";
            }
            keys.push_back(key);
        }
    }
    return keys;
}

}  // namespace

const std::vector<KeyFile>& all() {
    // Declared before keys, so the directory exists when they are made and is destroyed after them
    // at program exit.
    static kestrova::test::TempDir dir;
    static const std::vector<KeyFile> keys = make_all(dir);
    return keys;
}

}  // namespace kestrova::db::ssh_tunnel::test_keys
