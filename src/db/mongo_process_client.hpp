#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "db/driver/mongo.hpp"
#include "db/error.hpp"

// The server's MongoDB clients, each a proxy of a child process of its own
// (mongo_process_client.cpp).
namespace kestrova::db::mongo_process {

// How long a new client process may take to answer its connect (it loads the
// module and makes a pool, without a word to any server) before it is ended.
inline constexpr std::chrono::milliseconds default_connect_limit = std::chrono::seconds(10);

// A client over `connection_string` whose child is started and connected at
// once; each child started after one ended gets `connect_limit` too.
std::expected<std::shared_ptr<driver::MongoClient>, DbError> connect(const std::string& connection_string,
                                                                     std::chrono::milliseconds connect_limit);

}  // namespace kestrova::db::mongo_process
