#pragma once

// The client tools the catalog knows, named as the install route names them.

#include "record/schema.hpp"

namespace kestrova::db::client_tools {

enum class CliTool { mariadb_client, mongo_tools, postgres_client };

}  // namespace kestrova::db::client_tools

namespace kestrova::record {

template <>
struct EnumSchema<db::client_tools::CliTool> {
    static constexpr std::array<std::string_view, 3> names = {"mariadb-client", "mongo-tools", "postgres-client"};
};

}  // namespace kestrova::record
