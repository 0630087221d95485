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

struct _mongoc_client_t;
struct _bson_t;

namespace kestrova::db::driver {

// A MongoDB client: a thread-safe pool of driver clients over one connection
// string, made by the MongoDB module (mongo_module.hpp). Creating it contacts
// no server; an unreachable one shows on the first command. Every member
// blocks: call it on the blocking pool.
class MongoClient {
public:
    // Loads the module first.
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

    // A driver client taken from the pool for one operation and given back
    // when the lease ends; it blocks while the pool has none free.
    class Lease {
    public:
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { owner_->give_back(client_); }
        _mongoc_client_t* get() const { return client_; }

    private:
        friend class MongoClient;
        Lease(MongoClient* owner, _mongoc_client_t* client) : owner_(owner), client_(client) {}
        MongoClient* owner_;
        _mongoc_client_t* client_;
    };
    Lease lease() { return Lease(this, take()); }

protected:
    virtual _mongoc_client_t* take() = 0;
    virtual void give_back(_mongoc_client_t* client) = 0;
};

}  // namespace kestrova::db::driver
