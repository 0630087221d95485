#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/driver/target.hpp"
#include "db/error.hpp"

struct _mongoc_client_t;

namespace kestrova::db::driver {

// A MongoDB client: a thread-safe pool of driver clients over one connection
// string. Creating it contacts no server; an unreachable one shows on the
// first command. Every member blocks: call it on the blocking pool.
class MongoClient {
public:
    static std::expected<std::shared_ptr<MongoClient>, DbError> connect(const ConnectTarget& target);

    MongoClient(const MongoClient&) = delete;
    MongoClient& operator=(const MongoClient&) = delete;
    ~MongoClient();

    std::expected<std::string, DbError> server_version();
    // Runs a command, given as canonical extended JSON (so its number types
    // hold), on the database "admin"; the reply as relaxed extended JSON. A
    // failure is a driver error with the driver's message alone.
    std::expected<std::string, DbError> run_admin_command(const std::string& command_json);

    // The documents of a collection in the server's order, each as its BSON
    // bytes, after `skip` of them and at most `limit`. Failed cursor items are
    // passed over.
    std::expected<std::vector<std::string>, DbError> find_documents(const std::string& database,
                                                                    const std::string& collection, std::int64_t skip,
                                                                    std::int64_t limit);
    // The exact number of documents in the collection.
    std::expected<std::uint64_t, DbError> count_documents(const std::string& database, const std::string& collection);
    std::expected<std::vector<std::string>, DbError> database_names();
    std::expected<std::vector<std::string>, DbError> collection_names(const std::string& database);

    // A driver client taken from the pool for one operation and given back
    // when the lease ends; it blocks while the pool has none free.
    class Lease {
    public:
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();
        _mongoc_client_t* get() const { return client_; }

    private:
        friend class MongoClient;
        Lease(void* pool, _mongoc_client_t* client) : pool_(pool), client_(client) {}
        void* pool_;
        _mongoc_client_t* client_;
    };
    Lease lease();

    struct Impl;

private:
    explicit MongoClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::db::driver
