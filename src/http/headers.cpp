/*
 * Keeps fields in a plain vector and finds them by scanning it, so arrival order and repeated
 * names survive, and a lookup takes time in proportion to the field count. Token lists inside one
 * value are parsed separately, over a view and without copying.
 */
#include "http/headers.hpp"

#include <algorithm>

#include "util/ascii_text.hpp"

namespace kestrova::http {

std::optional<std::string_view> Headers::get(std::string_view name) const {
    for (const auto& f : fields_)
        if (util::ascii_iequals(f.name, name)) return std::string_view(f.value);
    return std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& f : fields_)
        if (util::ascii_iequals(f.name, name)) out.emplace_back(f.value);
    return out;
}

void Headers::set(std::string_view name, std::string value) {
    remove(name);
    // The new field goes to the end; it does not take the place of one it replaces.
    fields_.push_back({std::string(name), std::move(value)});
}

void Headers::add(std::string_view name, std::string value) {
    fields_.push_back({std::string(name), std::move(value)});
}

void Headers::remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field& f) { return util::ascii_iequals(f.name, name); });
}

bool has_token(std::optional<std::string_view> value, std::string_view token) {
    if (!value) return false;
    std::string_view v = *value;
    while (!v.empty()) {
        auto comma = v.find(',');
        // The last token has no comma after it: `substr` with `npos` then takes the rest.
        auto part = util::trim_blanks(v.substr(0, comma));
        if (util::ascii_iequals(part, token)) return true;
        if (comma == std::string_view::npos) break;
        v.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace kestrova::http
