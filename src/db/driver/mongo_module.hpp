#pragma once

#include <memory>

#include "db/driver/mongo.hpp"
#include "db/query/mongo_statement.hpp"
#include "db/query/result_set.hpp"
#include "db/schema/model.hpp"
#include "platform/module.hpp"

// The MongoDB module: the code of ours that speaks libmongoc (the client,
// db/driver/mongo_client.cpp, the shell statements, db/query/mongo_shell.cpp,
// and the schema sampling, db/schema/mongo.cpp), loaded when the first MongoDB
// connection is made. libmongoc brings its own dependencies (SASL, ICU,
// libssl, compression) and constructors that a start should not run. BSON
// values are built with libbson, which the server links.
namespace kestrova::db::driver {

struct MongoModule {
    static constexpr platform::ModuleSpec module{"mongo", "the MongoDB client (libmongoc)", "libmongoc-1.0-0"};

    std::expected<std::shared_ptr<MongoClient>, DbError> (*connect)(const ConnectTarget& target);
    // Runs one shell command in `database` (duration 0).
    std::expected<query::ResultSet, DbError> (*execute_shell)(MongoClient& client, const std::string& database,
                                                              const query::mongo::MongoCommand& command);
    // The databases' collections and their fields, sampled.
    std::expected<introspect::DbSchema, DbError> (*read_schema)(MongoClient& client);
};

// The loaded module. Every client comes from connect(), so a caller holding
// one finds it loaded.
const MongoModule& mongo_module();

}  // namespace kestrova::db::driver
