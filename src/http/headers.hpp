#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::http {

// Header fields in arrival order. Names compare without regard to ASCII case;
// a name may occur more than once.
class Headers {
public:
    struct Field {
        std::string name;
        std::string value;
    };

    // First value under the name.
    std::optional<std::string_view> get(std::string_view name) const;
    std::vector<std::string_view> get_all(std::string_view name) const;
    bool contains(std::string_view name) const { return get(name).has_value(); }

    // Replaces every field of that name with one field.
    void set(std::string_view name, std::string value);
    void add(std::string_view name, std::string value);
    void remove(std::string_view name);

    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }

private:
    std::vector<Field> fields_;
};

// Whether a field value that lists tokens separated by commas (Connection,
// Upgrade) names `token`, in any ASCII case.
bool has_token(std::optional<std::string_view> value, std::string_view token);

}  // namespace kestrova::http
