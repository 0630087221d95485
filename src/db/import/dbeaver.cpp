/*
 * Parses the whole JSON file in memory and walks its "connections" object, keeping the entries
 * whose provider is a known engine. The fields come from each entry's name and nested
 * "configuration" object, through helpers that treat a member of the wrong type as absent. A file
 * that cannot be opened or parsed is an error, whereas valid JSON of another shape is an empty
 * list.
 */
#include "db/import/dbeaver.hpp"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "db/import/common.hpp"
#include "db/import/discovered.hpp"
#include "util/os_error.hpp"

namespace kestrova::db::import::dbeaver {

namespace {

using nlohmann::json;

// Names are compared exactly, so "MySQL" does not match "mysql".
std::optional<DbDriver> driver_of(const json& provider) {
    if (!provider.is_string()) return std::nullopt;
    const auto& name = provider.get_ref<const std::string&>();
    if (name == "postgresql") return DbDriver::postgres;
    if (name == "mysql") return DbDriver::mysql;
    if (name == "mariadb") return DbDriver::mariadb;
    if (name == "sqlite") return DbDriver::sqlite;
    if (name == "mongodb") return DbDriver::mongo;
    if (name == "redis") return DbDriver::redis;
    return std::nullopt;
}

std::optional<std::string> text_member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Accepts a port as text or as a number: "3306" and 3306 both give 3306, while -1, 3306.5 and
// 65536 give no value.
std::optional<std::uint16_t> port_member(const json& object) {
    auto it = object.find("port");
    if (it == object.end()) return std::nullopt;
    if (it->is_string()) return port_from_text(it->get_ref<const std::string&>());
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= 65535)
        return static_cast<std::uint16_t>(it->get<std::uint64_t>());
    return std::nullopt;
}

DiscoveredConnection connection_of(DbDriver driver, const json& entry) {
    FoundFields fields;
    fields.name = text_member(entry, "name").value_or("");
    auto configuration = entry.find("configuration");
    // An entry without a configuration object is still imported, with its name and driver alone.
    if (configuration != entry.end() && configuration->is_object()) {
        fields.host = text_member(*configuration, "host");
        fields.port = port_member(*configuration);
        fields.username = text_member(*configuration, "user");
        fields.database = text_member(*configuration, "database");
    }
    return discovered(ImportSource::d_beaver, driver, std::move(fields));
}

}  // namespace

std::expected<std::vector<DiscoveredConnection>, DbError> read_connections(const std::filesystem::path& path) {
    // Refused by name before the file is opened. Lowercasing makes "Credentials-config.json" match
    // as well; the folders above the file are not looked at.
    if (ascii_lower(path.filename().string()).find("credential") != std::string::npos)
        return std::unexpected(DbError::driver("refusing to read credentials file"));
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(DbError::io(std::error_code(errno, std::generic_category())));
    std::ostringstream buffer;
    buffer << in.rdbuf();
    // The last argument turns exceptions off, so bad input, an empty file included, yields a
    // discarded value to test for.
    const json document = json::parse(std::move(buffer).str(), nullptr, false);
    if (document.is_discarded())
        return std::unexpected(DbError{DbError::Kind::serialization, "data-sources.json is not a JSON document"});
    std::vector<DiscoveredConnection> found;
    if (!document.is_object()) return found;
    auto connections = document.find("connections");
    if (connections == document.end() || !connections->is_object()) return found;
    // The library's default object type sorts its keys, so connections come out in key order and
    // not in file order.
    for (const auto& [_, entry] : connections->items()) {
        if (!entry.is_object()) continue;
        auto provider = entry.find("provider");
        if (provider == entry.end()) continue;
        if (auto driver = driver_of(*provider)) found.push_back(connection_of(*driver, entry));
    }
    return found;
}

}  // namespace kestrova::db::import::dbeaver
