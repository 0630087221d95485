#include "db/driver/mongo.hpp"

#include <atomic>

#include "db/driver/mongo_module.hpp"

namespace kestrova::db::driver {

namespace {

// Set by the first client made; the module stays loaded for the process.
std::atomic<const MongoModule*> loaded{nullptr};

}  // namespace

const MongoModule& mongo_module() { return *loaded.load(std::memory_order_acquire); }

std::expected<std::shared_ptr<MongoClient>, DbError> MongoClient::connect(const ConnectTarget& target) {
    auto module = platform::load_module<MongoModule>();
    if (!module) return std::unexpected(DbError::driver("mongo client: " + module.error().message()));
    loaded.store(*module, std::memory_order_release);
    return (*module)->connect(target);
}

}  // namespace kestrova::db::driver
