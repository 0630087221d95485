#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::record {

// A map from text keys that keeps the order in which keys were first inserted,
// so a document read and written back keeps its member order. Sizes are small
// (environment variables, goals per session, diagram layouts), so lookups scan.
template <class V>
class OrderedMap {
public:
    using value_type = std::pair<std::string, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void clear() { items_.clear(); }
    void reserve(std::size_t n) { items_.reserve(n); }

    iterator find(std::string_view key) {
        return std::find_if(items_.begin(), items_.end(), [&](const value_type& e) { return e.first == key; });
    }
    const_iterator find(std::string_view key) const {
        return std::find_if(items_.begin(), items_.end(), [&](const value_type& e) { return e.first == key; });
    }
    bool contains(std::string_view key) const { return find(key) != end(); }

    // A key given again keeps its place and takes the new value.
    V& insert_or_assign(std::string key, V value) {
        auto it = find(key);
        if (it != end()) {
            it->second = std::move(value);
            return it->second;
        }
        return items_.emplace_back(std::move(key), std::move(value)).second;
    }
    // The value under `key`, added default-constructed at the end when missing.
    V& operator[](std::string_view key) {
        auto it = find(key);
        if (it != end()) return it->second;
        return items_.emplace_back(std::string(key), V{}).second;
    }
    bool erase(std::string_view key) {
        auto it = find(key);
        if (it == end()) return false;
        items_.erase(it);
        return true;
    }

    friend bool operator==(const OrderedMap&, const OrderedMap&) = default;

private:
    std::vector<value_type> items_;
};

}  // namespace kestrova::record
