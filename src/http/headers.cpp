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
    fields_.push_back({std::string(name), std::move(value)});
}

void Headers::add(std::string_view name, std::string value) {
    fields_.push_back({std::string(name), std::move(value)});
}

void Headers::remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field& f) { return util::ascii_iequals(f.name, name); });
}

}  // namespace kestrova::http
