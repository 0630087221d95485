#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "settings/database.hpp"
#include "support/loopback_port.hpp"

// Real database servers for the database tests, each started on first use in
// a temporary folder on a free loopback port and stopped when the test program
// exits. As root (CI) the servers run as the unprivileged user "nobody".
namespace kestrova::test {

struct DbServer {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::string user;
    std::string password;
    std::string database;
};

// PostgreSQL 15: the superuser `user` (password login) owning `database`.
const DbServer& postgres_server();

// MariaDB: `user`, with every right and a password, and its `database`.
const DbServer& mariadb_server();

// redis-server with the default user's password `password`, and the ACL user
// `user` whose password is redis_acl_password.
const DbServer& redis_server();
inline constexpr std::string_view redis_acl_password = "acl-secret";

// A saved connection `id` of `driver` to `server` (host, port, user and
// database); its password is the server's, given apart.
settings::DatabaseConnection server_record(settings::DbDriver driver, const DbServer& server, std::string id);

// An SQLite database file with one table, in a folder removed at exit.
std::filesystem::path sqlite_database_file();

}  // namespace kestrova::test
