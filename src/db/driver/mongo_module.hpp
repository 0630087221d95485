#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "db/driver/mongo.hpp"
#include "db/query/mongo_statement.hpp"
#include "db/query/result_set.hpp"
#include "db/schema/model.hpp"
#include "platform/module.hpp"

// The MongoDB module: the code of ours that speaks libmongoc (the client,
// db/driver/mongo_client.cpp, the shell statements, db/query/mongo_shell.cpp,
// and the schema sampling, db/schema/mongo.cpp). libmongoc brings its own
// dependencies (SASL, ICU, libssl, compression) and constructors that a start
// should not run, and a server's hostile answer can crash it: the server never
// loads it, its MongoDB client process (db/mongo_process_host.cpp) does. BSON
// values are built with libbson, which the server links.
namespace kestrova::db::driver {

struct MongoModule {
    static constexpr platform::ModuleSpec module{"mongo", "the MongoDB client (libmongoc)", "libmongoc-1.0-0"};

    // A client of the connection string's servers. A string libmongoc cannot
    // read fails with "mongo parse: " and its message.
    std::expected<std::shared_ptr<MongoClient>, DbError> (*connect)(const std::string& connection_string);
    // Runs one shell command in `database` (duration 0). A stop request ends
    // the command where the client can: the server's client ends its process
    // (then the call fails), the module's own cannot stop a command it sent.
    std::expected<query::ResultSet, DbError> (*execute_shell)(MongoClient& client, const std::string& database,
                                                              const query::mongo::MongoCommand& command,
                                                              std::stop_token stop);
    // The databases' collections and their fields, sampled.
    std::expected<introspect::DbSchema, DbError> (*read_schema)(MongoClient& client);
};

// The functions the server calls for its MongoDB clients: the same
// interface, each call passed to the client's process
// (db/mongo_process_client.cpp). A client belongs to the table that made it.
const MongoModule& mongo_module();

}  // namespace kestrova::db::driver
