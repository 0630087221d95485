#include "db/ssh_tunnel/putty_key.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <map>
#include <memory>
#include <vector>

#include "util/base64.hpp"

namespace kestrova::db::ssh_tunnel {

namespace {

constexpr std::string_view magic = "PuTTY-User-Key-File-";

struct PuttyFile {
    int version = 0;
    std::string algorithm;
    std::map<std::string, std::string> headers;
    std::string public_blob;
    std::string private_blob;
};

// Erases the bytes of a secret buffer when it goes.
struct Wiped {
    std::string bytes;
    ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::expected<std::string, std::string> read_lines_block(const std::vector<std::string_view>& lines, std::size_t& at,
                                                         std::string_view count_text) {
    std::size_t count = 0;
    for (char c : count_text) {
        if (c < '0' || c > '9' || count > 1000) return std::unexpected(std::string("ppk: bad line count"));
        count = count * 10 + static_cast<std::size_t>(c - '0');
    }
    std::string joined;
    for (std::size_t i = 0; i < count; ++i, ++at) {
        if (at >= lines.size()) return std::unexpected(std::string("ppk: file ends inside a key block"));
        joined.append(lines[at]);
    }
    auto decoded = util::base64_decode(joined);
    if (!decoded) return std::unexpected("ppk: " + decoded.error().message());
    return std::move(*decoded);
}

std::expected<PuttyFile, std::string> parse(std::string_view text) {
    auto lines = split_lines(text);
    PuttyFile file;
    std::size_t at = 0;
    while (at < lines.size()) {
        auto line = lines[at++];
        if (line.empty()) continue;
        auto colon = line.find(": ");
        if (colon == std::string_view::npos) return std::unexpected(std::string("ppk: malformed line"));
        std::string key(line.substr(0, colon));
        std::string_view value = line.substr(colon + 2);
        if (key.starts_with(magic)) {
            auto version = key.substr(magic.size());
            if (version != "2" && version != "3") return std::unexpected("ppk: unsupported version " + version);
            file.version = version[0] - '0';
            file.algorithm = std::string(value);
        } else if (key == "Public-Lines") {
            auto blob = read_lines_block(lines, at, value);
            if (!blob) return std::unexpected(blob.error());
            file.public_blob = std::move(*blob);
        } else if (key == "Private-Lines") {
            auto blob = read_lines_block(lines, at, value);
            if (!blob) return std::unexpected(blob.error());
            file.private_blob = std::move(*blob);
        } else {
            file.headers[key] = std::string(value);
        }
    }
    if (file.version == 0) return std::unexpected(std::string("ppk: not a PuTTY key file"));
    return file;
}

void put_u32(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

void put_string(std::string& out, std::string_view bytes) {
    put_u32(out, static_cast<std::uint32_t>(bytes.size()));
    out.append(bytes);
}

// Reads the SSH wire fields (uint32 length + bytes) of a blob in order.
class WireReader {
public:
    explicit WireReader(std::string_view data) : data_(data) {}
    std::optional<std::string_view> field() {
        if (data_.size() < 4) return std::nullopt;
        const auto* p = reinterpret_cast<const unsigned char*>(data_.data());
        const std::uint32_t length = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                     (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
        if (data_.size() - 4 < length) return std::nullopt;
        auto value = data_.substr(4, length);
        data_.remove_prefix(4 + length);
        return value;
    }

private:
    std::string_view data_;
};

std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

struct Keys {
    Wiped cipher_key;
    Wiped iv;
    Wiped mac_key;
};

std::string sha1(std::string_view data) {
    unsigned char out[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

std::expected<Keys, std::string> derive_keys(const PuttyFile& file, bool encrypted, std::string_view passphrase) {
    Keys keys;
    if (file.version == 2) {
        keys.mac_key.bytes = sha1(std::string("putty-private-key-file-mac-key").append(passphrase));
        if (encrypted) {
            std::string first("\0\0\0\0", 4), second("\0\0\0\1", 4);
            keys.cipher_key.bytes = (sha1(first.append(passphrase)) + sha1(second.append(passphrase))).substr(0, 32);
            keys.iv.bytes.assign(16, '\0');
        }
        return keys;
    }
    if (!encrypted) return keys;  // version 3 without encryption: an empty MAC key
    const auto& h = file.headers;
    auto get = [&](const char* name) -> std::string {
        auto it = h.find(name);
        return it == h.end() ? std::string() : it->second;
    };
    argon2_type type;
    const std::string kdf = get("Key-Derivation");
    if (kdf == "Argon2id")
        type = Argon2_id;
    else if (kdf == "Argon2i")
        type = Argon2_i;
    else if (kdf == "Argon2d")
        type = Argon2_d;
    else
        return std::unexpected("ppk: unknown key derivation " + kdf);
    auto salt = from_hex(get("Argon2-Salt"));
    if (!salt) return std::unexpected(std::string("ppk: bad Argon2 salt"));
    std::uint32_t memory = 0, passes = 0, parallelism = 0;
    try {
        memory = static_cast<std::uint32_t>(std::stoul(get("Argon2-Memory")));
        passes = static_cast<std::uint32_t>(std::stoul(get("Argon2-Passes")));
        parallelism = static_cast<std::uint32_t>(std::stoul(get("Argon2-Parallelism")));
    } catch (...) {
        return std::unexpected(std::string("ppk: bad Argon2 parameters"));
    }
    // Bounds a hostile file's cost: PuTTY's own defaults are far below these.
    if (memory > 1024 * 1024 || passes > 1000 || parallelism == 0 || parallelism > 64)
        return std::unexpected(std::string("ppk: Argon2 parameters out of range"));
    Wiped out;
    out.bytes.assign(80, '\0');
    const int rc = argon2_hash(passes, memory, parallelism, passphrase.data(), passphrase.size(), salt->data(),
                               salt->size(), out.bytes.data(), out.bytes.size(), nullptr, 0, type, ARGON2_VERSION_13);
    if (rc != ARGON2_OK) return std::unexpected("ppk: " + std::string(argon2_error_message(rc)));
    keys.cipher_key.bytes = out.bytes.substr(0, 32);
    keys.iv.bytes = out.bytes.substr(32, 16);
    keys.mac_key.bytes = out.bytes.substr(48, 32);
    return keys;
}

std::expected<void, std::string> decrypt_in_place(std::string& blob, const Keys& keys) {
    if (blob.size() % 16) return std::unexpected(std::string("ppk: private blob is not whole cipher blocks"));
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string plain(blob.size() + 16, '\0');
    int length = 0, tail = 0;
    const auto* key = reinterpret_cast<const unsigned char*>(keys.cipher_key.bytes.data());
    const auto* iv = reinterpret_cast<const unsigned char*>(keys.iv.bytes.data());
    const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &length,
                                      reinterpret_cast<const unsigned char*>(blob.data()),
                                      static_cast<int>(blob.size())) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + length, &tail) == 1;
    if (!ok) return std::unexpected(std::string("ppk: decryption failed"));
    plain.resize(static_cast<std::size_t>(length + tail));
    OPENSSL_cleanse(blob.data(), blob.size());
    blob = std::move(plain);
    return {};
}

bool mac_matches(const PuttyFile& file, const std::string& encryption, const std::string& private_plain,
                 const Keys& keys) {
    std::string data;
    put_string(data, file.algorithm);
    put_string(data, encryption);
    auto comment = file.headers.find("Comment");
    put_string(data, comment == file.headers.end() ? std::string() : comment->second);
    put_string(data, file.public_blob);
    put_string(data, private_plain);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const EVP_MD* md = file.version == 2 ? EVP_sha1() : EVP_sha256();
    HMAC(md, keys.mac_key.bytes.data(), static_cast<int>(keys.mac_key.bytes.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &length);
    OPENSSL_cleanse(data.data(), data.size());
    auto stored = file.headers.find("Private-MAC");
    if (stored == file.headers.end()) return false;
    auto expected = from_hex(stored->second);
    return expected && expected->size() == length && CRYPTO_memcmp(expected->data(), mac, length) == 0;
}

// The private section of the OpenSSH format for the key's type.
std::expected<std::string, std::string> openssh_private_fields(const PuttyFile& file, std::string_view private_plain) {
    WireReader pub(file.public_blob);
    WireReader priv(private_plain);
    auto type = pub.field();
    if (!type || *type != file.algorithm) return std::unexpected(std::string("ppk: public key does not match"));
    std::string out;
    put_string(out, *type);
    const auto bad = [] { return std::unexpected(std::string("ppk: truncated key data")); };
    if (*type == "ssh-rsa") {
        auto e = pub.field(), n = pub.field();
        auto d = priv.field(), p = priv.field(), q = priv.field(), iqmp = priv.field();
        if (!e || !n || !d || !p || !q || !iqmp) return bad();
        for (auto part : {*n, *e, *d, *iqmp, *p, *q}) put_string(out, part);
        return out;
    }
    if (*type == "ssh-ed25519") {
        auto pk = pub.field();
        auto seed = priv.field();
        if (!pk || !seed || pk->size() != 32 || seed->size() != 32) return bad();
        put_string(out, *pk);
        put_string(out, std::string(*seed).append(*pk));
        return out;
    }
    if (type->starts_with("ecdsa-sha2-")) {
        auto curve = pub.field(), point = pub.field();
        auto d = priv.field();
        if (!curve || !point || !d) return bad();
        put_string(out, *curve);
        put_string(out, *point);
        put_string(out, *d);
        return out;
    }
    return std::unexpected("ppk: unsupported key type " + std::string(*type));
}

std::string armor(std::string_view blob) {
    std::string encoded = util::base64_encode(blob);
    std::string text = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    for (std::size_t i = 0; i < encoded.size(); i += 70) text.append(encoded.substr(i, 70)).append("\n");
    text.append("-----END OPENSSH PRIVATE KEY-----\n");
    OPENSSL_cleanse(encoded.data(), encoded.size());
    return text;
}

std::expected<std::string, std::string> openssh_text_of(std::string_view text,
                                                        const std::optional<std::string>& passphrase) {
    auto file = parse(text);
    if (!file) return std::unexpected(file.error());
    const std::string encryption = file->headers.contains("Encryption") ? file->headers["Encryption"] : "";
    const bool encrypted = encryption == "aes256-cbc";
    if (!encrypted && encryption != "none") return std::unexpected("ppk: unsupported encryption " + encryption);
    if (encrypted && !passphrase)
        return std::unexpected(std::string("ppk: the key is encrypted and no passphrase was given"));
    const std::string_view secret = encrypted ? std::string_view(*passphrase) : std::string_view();
    auto keys = derive_keys(*file, encrypted, secret);
    if (!keys) return std::unexpected(keys.error());
    Wiped private_plain{std::move(file->private_blob)};
    if (encrypted)
        if (auto done = decrypt_in_place(private_plain.bytes, *keys); !done) return std::unexpected(done.error());
    if (!mac_matches(*file, encryption, private_plain.bytes, *keys))
        return std::unexpected(std::string(encrypted ? "ppk: wrong passphrase or corrupted file (MAC mismatch)"
                                                     : "ppk: corrupted file (MAC mismatch)"));
    auto fields = openssh_private_fields(*file, private_plain.bytes);
    if (!fields) return std::unexpected(fields.error());
    Wiped section;
    std::uint32_t check = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check);
    put_u32(section.bytes, check);
    put_u32(section.bytes, check);
    section.bytes.append(fields->data(), fields->size());
    OPENSSL_cleanse(fields->data(), fields->size());
    auto comment = file->headers.find("Comment");
    put_string(section.bytes, comment == file->headers.end() ? std::string() : comment->second);
    for (char pad = 1; section.bytes.size() % 8; ++pad) section.bytes.push_back(pad);
    Wiped blob;
    blob.bytes.append("openssh-key-v1", 15);  // with its terminating zero
    put_string(blob.bytes, "none");
    put_string(blob.bytes, "none");
    put_string(blob.bytes, "");
    put_u32(blob.bytes, 1);
    put_string(blob.bytes, file->public_blob);
    put_string(blob.bytes, section.bytes);
    return armor(blob.bytes);
}

}  // namespace

bool is_putty_key(std::string_view text) { return text.starts_with(magic); }

std::expected<std::string, DbError> putty_key_to_openssh(std::string_view text,
                                                         const std::optional<std::string>& passphrase) {
    auto converted = openssh_text_of(text, passphrase);
    if (!converted) return std::unexpected(DbError::ssh_tunnel(std::move(converted.error())));
    return std::move(*converted);
}

}  // namespace kestrova::db::ssh_tunnel
