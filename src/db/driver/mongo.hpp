#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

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
    // Runs `work` with a driver client borrowed from the pool for the call.
    void with_client(const std::function<void(_mongoc_client_t*)>& work);

    struct Impl;

private:
    explicit MongoClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::db::driver
