#include "db/driver/mongo.hpp"

#include <mongoc/mongoc.h>

#include <mutex>

#include "util/logger.hpp"

namespace kestrova::db::driver {

namespace {

struct UriDestroy {
    void operator()(mongoc_uri_t* uri) const { mongoc_uri_destroy(uri); }
};
struct PoolDestroy {
    void operator()(mongoc_client_pool_t* pool) const { mongoc_client_pool_destroy(pool); }
};
using MongoUri = std::unique_ptr<mongoc_uri_t, UriDestroy>;
using MongoPool = std::unique_ptr<mongoc_client_pool_t, PoolDestroy>;

// The driver's messages go to the server's log instead of standard error.
void log_message(mongoc_log_level_t level, const char* domain, const char* message, void*) {
    auto log = logging::get("kestrova::db::mongo");
    if (level <= MONGOC_LOG_LEVEL_ERROR)
        log->error("{}: {}", domain, message);
    else if (level == MONGOC_LOG_LEVEL_WARNING)
        log->warn("{}: {}", domain, message);
    else
        log->debug("{}: {}", domain, message);
}

void init_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        mongoc_log_set_handler(log_message, nullptr);
        mongoc_init();
    });
}

// A client borrowed from the pool for one command.
class Borrowed {
public:
    explicit Borrowed(mongoc_client_pool_t* pool) : pool_(pool), client_(mongoc_client_pool_pop(pool)) {}
    ~Borrowed() { mongoc_client_pool_push(pool_, client_); }
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
    mongoc_client_t* get() const { return client_; }

private:
    mongoc_client_pool_t* pool_;
    mongoc_client_t* client_;
};

}  // namespace

struct MongoClient::Impl {
    MongoPool pool;
};

MongoClient::MongoClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MongoClient::~MongoClient() = default;

std::expected<std::shared_ptr<MongoClient>, DbError> MongoClient::connect(const ConnectTarget& target) {
    init_library();
    const std::string text = mongo_connection_string(target.record, target.password, target.endpoint);
    bson_error_t error{};
    MongoUri uri(mongoc_uri_new_with_error(text.c_str(), &error));
    if (!uri) return std::unexpected(DbError::driver(std::string("mongo parse: ") + error.message));
    mongoc_uri_set_appname(uri.get(), "kestrova");
    MongoPool pool(mongoc_client_pool_new_with_error(uri.get(), &error));
    if (!pool) return std::unexpected(DbError::driver(std::string("mongo client: ") + error.message));
    mongoc_client_pool_set_error_api(pool.get(), MONGOC_ERROR_API_VERSION_2);
    auto impl = std::make_unique<Impl>();
    impl->pool = std::move(pool);
    return std::shared_ptr<MongoClient>(new MongoClient(std::move(impl)));
}

std::expected<std::string, DbError> MongoClient::server_version() {
    Borrowed client(impl_->pool.get());
    bson_t command = BSON_INITIALIZER;
    BSON_APPEND_INT32(&command, "buildInfo", 1);
    bson_t reply;
    bson_error_t error{};
    const bool ok = mongoc_client_command_simple(client.get(), "admin", &command, nullptr, &reply, &error);
    bson_destroy(&command);
    if (!ok) {
        bson_destroy(&reply);
        return std::unexpected(DbError::driver(std::string("mongo test: ") + error.message));
    }
    std::string version = "unknown";
    bson_iter_t it;
    if (bson_iter_init_find(&it, &reply, "version") && BSON_ITER_HOLDS_UTF8(&it)) {
        std::uint32_t length = 0;
        const char* text = bson_iter_utf8(&it, &length);
        version.assign(text, length);
    }
    bson_destroy(&reply);
    return version;
}

void MongoClient::with_client(const std::function<void(_mongoc_client_t*)>& work) {
    Borrowed client(impl_->pool.get());
    work(client.get());
}

}  // namespace kestrova::db::driver
