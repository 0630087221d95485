#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/driver/target.hpp"
#include "db/error.hpp"

struct _bson_t;

namespace kestrova::db::driver {

// A MongoDB client: a thread-safe pool of driver clients over one connection
// string, made by the MongoDB module (mongo_module.hpp). Creating it contacts
// no server; an unreachable one shows on the first command. Every member
// blocks: call it on the blocking pool.
class MongoClient {
public:
    // The server's client: the module's, in a child process that a crash of
    // the driver ends instead of the server (db/mongo_process_client.cpp). A
    // call the process had when it ended fails with a driver error that says
    // how it ended; the next call starts another.
    static std::expected<std::shared_ptr<MongoClient>, DbError> connect(const ConnectTarget& target);

    MongoClient() = default;
    MongoClient(const MongoClient&) = delete;
    MongoClient& operator=(const MongoClient&) = delete;
    virtual ~MongoClient() = default;

    virtual std::expected<std::string, DbError> server_version() = 0;
    // Runs a command, given as canonical extended JSON (so its number types
    // hold), on the database "admin"; the reply as relaxed extended JSON. A
    // failure is a driver error with the driver's message alone.
    virtual std::expected<std::string, DbError> run_admin_command(const std::string& command_json) = 0;

    // The documents of a collection in the server's order, each as its BSON
    // bytes, after `skip` of them and at most `limit`. Failed cursor items are
    // passed over.
    virtual std::expected<std::vector<std::string>, DbError> find_documents(const std::string& database,
                                                                            const std::string& collection,
                                                                            std::int64_t skip, std::int64_t limit) = 0;
    // The exact number of documents in the collection.
    virtual std::expected<std::uint64_t, DbError> count_documents(const std::string& database,
                                                                  const std::string& collection) = 0;
    virtual std::expected<std::vector<std::string>, DbError> database_names() = 0;
    virtual std::expected<std::vector<std::string>, DbError> collection_names(const std::string& database) = 0;
    // updateOne: the number of documents it changed, or a driver error with
    // the driver's message alone.
    virtual std::expected<std::int64_t, DbError> update_one(const std::string& database, const std::string& collection,
                                                            const _bson_t& filter, const _bson_t& update) = 0;
    // The first `limit` documents an aggregation answers, each as its BSON
    // bytes. A failure is a driver error after "aggregate: ", or after
    // "aggregate next: " once documents came.
    virtual std::expected<std::vector<std::string>, DbError> aggregate(const std::string& database,
                                                                       const std::string& collection,
                                                                       const _bson_t& pipeline, std::size_t limit) = 0;

    // Ends the server's client at once, whatever it runs: its process is ended
    // and reaped, and the calls it had fail, as does every later one, with
    // their operation's lead and "the session was closed". The module's own
    // client runs in that process and has nothing to end.
    virtual void close() = 0;
};

}  // namespace kestrova::db::driver
