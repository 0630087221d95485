/*
 * Pairs the connection test's body with the schema that ties each JSON key to its member.
 */
#pragma once

// Bodies of the SSH tunnel routes.

#include <cstdint>
#include <optional>
#include <string>

#include "record/schema.hpp"

namespace kestrova::routes::tunnels {

// POST /api/ssh-tunnels/test-connection
struct TestConnectionBody {
    // All four are optional because an absent field means "use the stored value" when the body is
    // merged with the settings. An empty string is still a given value and replaces the stored
    // one.
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> username;
    std::optional<std::string> password;
};

}  // namespace kestrova::routes::tunnels

namespace kestrova::record {

template <>
struct Schema<routes::tunnels::TestConnectionBody> {
    using R = routes::tunnels::TestConnectionBody;
    static constexpr std::string_view type_name = "TestConnectionBody";
    static constexpr auto fields = record::fields(
        field("host", &R::host, no_default), field("port", &R::port, no_default),
        field("username", &R::username, no_default), field("password", &R::password, no_default));
};

}  // namespace kestrova::record
