/*
 * Issues random one-time tokens and redeems them against a binding text, with the entries spread
 * over shards that each have their own mutex. The token's hash picks the shard, so issuing and
 * redeeming the same token meet in the same map. Redeeming takes the entry out under the lock and
 * judges its binding and age afterwards.
 */
#include "db/edit/confirm_tokens.hpp"

#include <openssl/evp.h>

#include <mutex>

#include "record/api.hpp"
#include "util/uuid.hpp"

namespace kestrova::db::edit {

ConfirmTokenStore::ConfirmTokenStore(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

ConfirmTokenStore::Shard& ConfirmTokenStore::shard_of(std::string_view token) {
    return shards_[std::hash<std::string_view>{}(token) % shards_.size()];
}

bool ConfirmTokenStore::expired(Clock::time_point issued, Clock::time_point now) const {
    // An issue time later than now counts as age zero. The comparison below is strict, so a token
    // aged exactly 60 seconds still passes.
    const auto age = now > issued ? now - issued : Clock::duration::zero();
    return age > lifetime;
}

std::string ConfirmTokenStore::issue(std::string binding) {
    const auto now = now_();
    // The shards are swept one after another, so no two shard mutexes are held at once.
    for (auto& shard : shards_) {
        std::unique_lock lock(shard.mutex);
        std::erase_if(shard.tokens, [&](const auto& item) { return expired(item.second.issued, now); });
    }
    std::string token = util::uuid_v4();
    auto& shard = shard_of(token);
    std::unique_lock lock(shard.mutex);
    shard.tokens.insert_or_assign(token, Entry{now, std::move(binding)});
    return token;
}

bool ConfirmTokenStore::redeem(std::string_view token, std::string_view binding) {
    auto& shard = shard_of(token);
    Entry entry;
    {
        std::unique_lock lock(shard.mutex);
        auto it = shard.tokens.find(std::string(token));
        if (it == shard.tokens.end()) return false;
        // Find and erase share one lock, so of two concurrent calls with the same token only one
        // gets the entry.
        entry = std::move(it->second);
        shard.tokens.erase(it);
    }
    return entry.binding == binding && !expired(entry.issued, now_());
}

std::string confirmation_binding(std::string_view connection_id, std::string_view table, const EditPreview& plan) {
    // Length-prefixed parts, so no two different requests give the same input.
    std::string input;
    for (std::string_view part : {connection_id, table}) {
        // For example "ab" and "c" give 2:ab1:c, while "a" and "bc" give 1:a2:bc.
        input += std::to_string(part.size()) + ":";
        input += part;
    }
    input += record::to_json_text(plan);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < size; ++i) {
        // High half first: the byte 0x3f becomes "3f".
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xf]);
    }
    return out;
}

}  // namespace kestrova::db::edit
