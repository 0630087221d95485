#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/jobs/job.hpp"
#include "db/jobs/private_files.hpp"
#include "platform/process.hpp"
#include "platform/process_spec.hpp"
#include "settings/database.hpp"

namespace kestrova::db {
class SecretStore;
}

// What the backup and restore engines share around the vendors' client programs.
namespace kestrova::db::jobs {

// Text taken from a request that a program gets as a positional argument:
// refused when it could be read as an option.
std::expected<std::string, DbError> positional(std::string_view text, std::string_view what);

// A connection's stored password; none without a reference or a stored secret.
Task<std::expected<std::optional<std::string>, DbError>> connection_password(
    const settings::DatabaseConnection& connection, const std::shared_ptr<const SecretStore>& secrets);

// "[client]" with the password as a quoted value, for --defaults-extra-file.
std::string mariadb_option_file(std::string_view password);
// A YAML document with the one key "password", for --config.
std::string mongo_config_file(std::string_view password);

// The connection's `sslmode` as the programs understand it: PGSSLMODE for
// the PostgreSQL programs, options for the MariaDB and MongoDB ones.
void add_postgres_tls(platform::ProcessSpec& spec, const settings::DatabaseConnection& connection);
std::vector<std::string> mariadb_tls_options(const settings::DatabaseConnection& connection);
std::vector<std::string> mongo_tls_options(const settings::DatabaseConnection& connection);

// The engine's way to start a program: its own session and process group (so
// it has no terminal to prompt on), standard input null unless given, the
// PostgreSQL programs never asking for a password.
platform::ProcessSpec tool_spec(const std::filesystem::path& program, std::vector<std::string> args);

// How a started program ended.
struct ToolRun {
    bool cancelled = false;
    platform::ExitStatus status;
    std::string stderr_text;  // when standard error was piped
};

// Starts `spec`, reads its standard error when piped, and waits for it with
// the job's cancellation: "<label> spawn: ..." and "<label> wait: ..." failures.
Task<std::expected<ToolRun, DbError>> run_tool(std::string label, platform::ProcessSpec spec,
                                               std::shared_ptr<CancelHandle> cancel);

}  // namespace kestrova::db::jobs
