/*
 * Collects members in a vector in the order their keys first came, then moves them into an
 * ordered_json object. Each set first asks place_of for the key, which scans a short list and uses
 * a hash index for a longer one.
 */
#include "db/json_object_builder.hpp"

#include <iterator>

namespace kestrova::db {

namespace {

using Json = nlohmann::ordered_json;

// Objects smaller than this, most of a document's, are searched member by
// member: cheaper than keeping an index.
constexpr std::size_t members_searched_in_place = 16;

}  // namespace

void JsonObjectBuilder::set(std::string key, Json value) {
    if (const auto place = place_of(key)) {
        members_[*place].second = std::move(value);
        return;
    }
    // The index stays empty until a lookup finds 16 members and enters places 0 to 15. From then
    // on each new member must be entered too, the next at 16, or a repeated key would be missed.
    if (!places_.empty()) places_.emplace(key, members_.size());
    members_.emplace_back(std::move(key), std::move(value));
}

std::optional<std::size_t> JsonObjectBuilder::place_of(const std::string& key) {
    if (members_.size() < members_searched_in_place) {
        for (std::size_t i = 0; i < members_.size(); ++i)
            if (members_[i].first == key) return i;
        return std::nullopt;
    }
    if (places_.empty())
        for (std::size_t i = 0; i < members_.size(); ++i) places_.emplace(members_[i].first, i);
    const auto found = places_.find(key);
    if (found == places_.end()) return std::nullopt;
    return found->second;
}

Json JsonObjectBuilder::take() && {
    Json object = Json::object();
    // Fills the object's storage directly, with no search per key; set has already kept the keys
    // unique.
    object.get_ref<Json::object_t&>() = Json::object_t(std::make_move_iterator(members_.begin()),
                                                       std::make_move_iterator(members_.end()));
    return object;
}

}  // namespace kestrova::db
