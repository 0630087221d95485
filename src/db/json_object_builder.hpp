#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrova::db {

// Builds a JSON object member by member in time linear in its size, where
// ordered_json's operator[] searches the members one by one. A key given
// twice keeps its first place and takes the later value, as operator[] does.
class JsonObjectBuilder {
public:
    void set(std::string key, nlohmann::ordered_json value);
    nlohmann::ordered_json take() &&;

private:
    std::optional<std::size_t> place_of(const std::string& key);

    // Keys that are not const, so that a growing list moves its members
    // instead of copying them.
    std::vector<std::pair<std::string, nlohmann::ordered_json>> members_;
    // Each key's place among the members, kept once there are many.
    std::unordered_map<std::string, std::size_t> places_;
};

}  // namespace kestrova::db
