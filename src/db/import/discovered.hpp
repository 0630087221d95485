/*
 * Pairs plain data types with the schema specialisations that give the record layer their field
 * names and enum texts. A source owns its list of connections, and each connection carries the
 * tool it came from as well, so it still tells its origin when handled apart from that list. The
 * fields of both struct schemas are all marked required.
 */
#pragma once

// The connections found in other tools' stores, as answered to the import
// routes and sent back to them.

#include <string>
#include <vector>

#include "record/schema.hpp"
#include "settings/database.hpp"

namespace kestrova::db::import {

// The tool whose saved connections are imported.
enum class ImportSource { table_plus, d_beaver, sequel_ace, beekeeper };

struct DiscoveredConnection {
    ImportSource source = ImportSource::table_plus;
    std::string displayName;
    settings::DatabaseConnection record;
};

struct DiscoveredSource {
    ImportSource source = ImportSource::table_plus;
    std::string name;
    std::string path;
    std::vector<DiscoveredConnection> connections;
};

}  // namespace kestrova::db::import

namespace kestrova::record {

template <>
struct EnumSchema<db::import::ImportSource> {
    // The texts stand in the order of the enumerators: sequel_ace has the value 2 and names[2] is
    // "sequel-ace". A new enumerator needs its text at the same position and a larger array size.
    static constexpr std::array<std::string_view, 4> names = {"table-plus", "d-beaver", "sequel-ace", "beekeeper"};
};
template <>
struct Schema<db::import::DiscoveredConnection> {
    using R = db::import::DiscoveredConnection;
    static constexpr std::string_view type_name = "DiscoveredConnection";
    static constexpr auto fields = record::fields(field("source", &R::source, required),
                                                  field("displayName", &R::displayName, required),
                                                  field("record", &R::record, required));
};
template <>
struct Schema<db::import::DiscoveredSource> {
    using R = db::import::DiscoveredSource;
    static constexpr std::string_view type_name = "DiscoveredSource";
    static constexpr auto fields = record::fields(field("source", &R::source, required),
                                                  field("name", &R::name, required), field("path", &R::path, required),
                                                  field("connections", &R::connections, required));
};

}  // namespace kestrova::record
