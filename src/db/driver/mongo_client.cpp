// The MongoDB module's client: a libmongoc client pool and the operations
// the other parts of the server ask of it.
#include <mongoc/mongoc.h>

#include <mutex>

#include "db/driver/mongo_module.hpp"
#include "db/query/mongo_shell.hpp"
#include "db/schema/readers.hpp"
#include "util/logger.hpp"

namespace kestrova::db::driver {

namespace {

// Deleter that lets a unique_ptr own the parsed connection string, so connect frees it on its
// error returns as well as on success.
struct UriDestroy {
    void operator()(mongoc_uri_t* uri) const { mongoc_uri_destroy(uri); }
};
// Deleter for the client pool. A driver client popped from the pool has to be pushed back before
// this runs, so a Lease must not outlive the MongocClient that gave it.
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

// libmongoc has to be initialised before its other calls, and only once per process. The once_flag
// makes a second thread that connects at the same moment wait until the first has finished the
// set-up.
void init_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The handler goes in ahead of mongoc_init, so that messages logged during initialisation
        // already reach it.
        mongoc_log_set_handler(log_message, nullptr);
        mongoc_init();
    });
}

// The client behind the module's table. A driver client may be used by one thread at a time, so an
// operation takes its own Lease and holds it until its cursors and replies are done with. Parallel
// calls then run on different driver clients and share nothing here but the pool.
class MongocClient final : public MongoClient {
public:
    explicit MongocClient(MongoPool pool) : pool_(std::move(pool)) {}

    std::expected<std::string, DbError> server_version() override;
    std::expected<std::string, DbError> run_admin_command(const std::string& command_json) override;
    std::expected<std::vector<std::string>, DbError> find_documents(const std::string& database,
                                                                    const std::string& collection, std::int64_t skip,
                                                                    std::int64_t limit) override;
    std::expected<std::uint64_t, DbError> count_documents(const std::string& database,
                                                          const std::string& collection) override;
    std::expected<std::vector<std::string>, DbError> database_names() override;
    std::expected<std::vector<std::string>, DbError> collection_names(const std::string& database) override;
    std::expected<std::int64_t, DbError> update_one(const std::string& database, const std::string& collection,
                                                    const bson_t& filter, const bson_t& update) override;
    std::expected<std::vector<std::string>, DbError> aggregate(const std::string& database,
                                                               const std::string& collection, const bson_t& pipeline,
                                                               std::size_t limit) override;
    // Ends with its process.
    void close() override {}

    // A driver client taken from the pool for one operation and given back
    // when the lease ends; it blocks while the pool has none free.
    class Lease {
    public:
        explicit Lease(mongoc_client_pool_t* pool) : pool_(pool), client_(mongoc_client_pool_pop(pool)) {}
        // A copy would push the same driver client back twice, after which two threads could pop
        // it at once.
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        // Runs on early returns too, so a failed operation still gives its driver client back and
        // does not shrink the pool.
        ~Lease() { mongoc_client_pool_push(pool_, client_); }
        mongoc_client_t* get() const { return client_; }

    private:
        mongoc_client_pool_t* pool_;
        mongoc_client_t* client_;
    };
    // Returning a fresh temporary builds the Lease directly in the caller's variable, which is why
    // this works although a Lease cannot be copied.
    Lease lease() { return Lease(pool_.get()); }

private:
    MongoPool pool_;
};

// Parses the string, then builds the pool from it. Nothing is sent to a server here, so the errors
// returned concern only the string and the set-up of the pool. The prefix tells which of the two
// steps failed.
std::expected<std::shared_ptr<MongoClient>, DbError> connect(const std::string& connection_string) {
    init_library();
    bson_error_t error{};
    MongoUri uri(mongoc_uri_new_with_error(connection_string.c_str(), &error));
    if (!uri) return std::unexpected(DbError::driver(std::string("mongo parse: ") + error.message));
    // The name has to be on the URI before the pool is made, because the pool works from its own
    // copy. The URI itself is freed when this function returns.
    mongoc_uri_set_appname(uri.get(), "kestrova");
    MongoPool pool(mongoc_client_pool_new_with_error(uri.get(), &error));
    if (!pool) return std::unexpected(DbError::driver(std::string("mongo client: ") + error.message));
    // Must be set before the first client is popped. It holds for the clients of the whole pool.
    mongoc_client_pool_set_error_api(pool.get(), MONGOC_ERROR_API_VERSION_2);
    return std::make_shared<MongocClient>(std::move(pool));
}

}  // namespace

// Asks with the buildInfo command, which also proves that the server can be reached. A reply
// without a text "version" field still counts as success and gives "unknown".
std::expected<std::string, DbError> MongocClient::server_version() {
    Lease client = lease();
    bson_t command = BSON_INITIALIZER;
    BSON_APPEND_INT32(&command, "buildInfo", 1);
    bson_t reply;
    bson_error_t error{};
    const bool ok = mongoc_client_command_simple(client.get(), "admin", &command, nullptr, &reply, &error);
    bson_destroy(&command);
    if (!ok) {
        // The driver initialises the reply on failure as well, so both paths have to destroy it.
        bson_destroy(&reply);
        return std::unexpected(DbError::driver(std::string("mongo test: ") + error.message));
    }
    std::string version = "unknown";
    bson_iter_t it;
    if (bson_iter_init_find(&it, &reply, "version") && BSON_ITER_HOLDS_UTF8(&it)) {
        std::uint32_t length = 0;
        // The text points into the reply's memory, so it is copied into the string before the
        // reply is destroyed.
        const char* text = bson_iter_utf8(&it, &length);
        version.assign(text, length);
    }
    bson_destroy(&reply);
    return version;
}

}  // namespace kestrova::db::driver

namespace kestrova::db::driver {

// The JSON is parsed before a driver client is leased, so malformed text fails at once, even while
// the pool has no free client. The extended JSON types decide the BSON types: {"$numberLong": "5"}
// is sent as a 64-bit integer.
std::expected<std::string, DbError> MongocClient::run_admin_command(const std::string& command_json) {
    bson_error_t error{};
    bson_t* command = bson_new_from_json(reinterpret_cast<const std::uint8_t*>(command_json.data()),
                                         static_cast<ssize_t>(command_json.size()), &error);
    if (!command) return std::unexpected(DbError::driver(error.message));
    Lease client = lease();
    bson_t reply;
    const bool ok = mongoc_client_command_simple(client.get(), "admin", command, nullptr, &reply, &error);
    bson_destroy(command);
    if (!ok) {
        bson_destroy(&reply);
        return std::unexpected(DbError::driver(error.message));
    }
    std::size_t length = 0;
    // libbson allocates this text, so it is copied into a std::string and released with bson_free,
    // not with free or delete.
    char* text = bson_as_relaxed_extended_json(&reply, &length);
    bson_destroy(&reply);
    if (!text) return std::unexpected(DbError::driver("reply is not valid BSON"));
    std::string out(text, length);
    bson_free(text);
    return out;
}

}  // namespace kestrova::db::driver

namespace kestrova::db::driver {

namespace {

// The operations declare their collection after the Lease. Locals are destroyed in reverse order,
// so the collection is gone before its driver client returns to the pool.
struct CollectionDestroy {
    void operator()(mongoc_collection_t* collection) const { mongoc_collection_destroy(collection); }
};
// A cursor may still talk to the server when it is destroyed, to close its server side. It is
// therefore declared last, after the Lease and the collection it depends on.
struct CursorDestroy {
    void operator()(mongoc_cursor_t* cursor) const { mongoc_cursor_destroy(cursor); }
};
struct DatabaseDestroy {
    void operator()(mongoc_database_t* database) const { mongoc_database_destroy(database); }
};
// Frees the strings of a name list as well as the array that holds them.
struct StrvFree {
    void operator()(char** names) const { bson_strfreev(names); }
};

// Copies a list that ends with a null pointer: {"a", "b", null} gives two names. A null list gives
// an empty vector, but the callers have already turned null into an error. The caller keeps
// ownership of the array.
std::vector<std::string> names_of(char** names) {
    std::vector<std::string> list;
    for (char** name = names; name && *name; ++name) list.emplace_back(*name);
    return list;
}

}  // namespace

// Reads with an empty filter, so skip and limit alone choose the documents: skip 100 and limit 50
// give the 101st to the 150th.
std::expected<std::vector<std::string>, DbError> MongocClient::find_documents(const std::string& database,
                                                                              const std::string& collection,
                                                                              std::int64_t skip, std::int64_t limit) {
    Lease client = lease();
    std::unique_ptr<mongoc_collection_t, CollectionDestroy> target(
        mongoc_client_get_collection(client.get(), database.c_str(), collection.c_str()));
    bson_t filter = BSON_INITIALIZER;
    bson_t options = BSON_INITIALIZER;
    BSON_APPEND_INT64(&options, "skip", skip);
    // MongoDB takes a limit of 0 to mean no limit, not an empty result.
    BSON_APPEND_INT64(&options, "limit", limit);
    std::unique_ptr<mongoc_cursor_t, CursorDestroy> cursor(
        mongoc_collection_find_with_opts(target.get(), &filter, &options, nullptr));
    // The cursor holds its own copies of the filter and the options, so they can be freed before
    // the first document is read.
    bson_destroy(&filter);
    bson_destroy(&options);
    bson_error_t error{};
    // Catches a cursor that was refused when it was made, for example over an option the driver
    // rejects, before anything is read from it.
    if (mongoc_cursor_error(cursor.get(), &error)) return std::unexpected(DbError::driver(error.message));
    std::vector<std::string> documents;
    const bson_t* document = nullptr;
    while (true) {
        if (mongoc_cursor_next(cursor.get(), &document)) {
            // The document belongs to the cursor and is valid only until the next step, so its
            // bytes are copied now. BSON holds zero bytes, hence the explicit length.
            documents.emplace_back(reinterpret_cast<const char*>(bson_get_data(document)), document->len);
            continue;
        }
        // A failed first batch fails the read; a failure later ends it with what arrived.
        if (mongoc_cursor_error(cursor.get(), &error) && documents.empty())
            return std::unexpected(DbError::driver(error.message));
        break;
    }
    return documents;
}

// An empty filter makes the server count the matching documents instead of answering an estimate
// from metadata, so this can be slow on a large collection.
std::expected<std::uint64_t, DbError> MongocClient::count_documents(const std::string& database,
                                                                    const std::string& collection) {
    Lease client = lease();
    std::unique_ptr<mongoc_collection_t, CollectionDestroy> target(
        mongoc_client_get_collection(client.get(), database.c_str(), collection.c_str()));
    bson_t filter = BSON_INITIALIZER;
    bson_error_t error{};
    const std::int64_t count = mongoc_collection_count_documents(target.get(), &filter, nullptr, nullptr, nullptr,
                                                                 &error);
    bson_destroy(&filter);
    // The driver reports failure as -1. Testing for it first keeps the cast below from turning it
    // into a huge unsigned count.
    if (count < 0) return std::unexpected(DbError::driver(error.message));
    return static_cast<std::uint64_t>(count);
}

std::expected<std::vector<std::string>, DbError> MongocClient::database_names() {
    Lease client = lease();
    bson_error_t error{};
    std::unique_ptr<char*, StrvFree> names(mongoc_client_get_database_names_with_opts(client.get(), nullptr, &error));
    // Null means failure. A server with nothing to list gives a non-null array that holds just the
    // terminator, and so an empty vector.
    if (!names) return std::unexpected(DbError::driver(error.message));
    return names_of(names.get());
}

std::expected<std::vector<std::string>, DbError> MongocClient::collection_names(const std::string& database) {
    Lease client = lease();
    std::unique_ptr<mongoc_database_t, DatabaseDestroy> target(
        mongoc_client_get_database(client.get(), database.c_str()));
    bson_error_t error{};
    std::unique_ptr<char*, StrvFree> names(
        mongoc_database_get_collection_names_with_opts(target.get(), nullptr, &error));
    if (!names) return std::unexpected(DbError::driver(error.message));
    return names_of(names.get());
}

// Answers modifiedCount, not the number of matches: if the filter finds a document that already
// holds the new values, the result is 0 and not an error.
std::expected<std::int64_t, DbError> MongocClient::update_one(const std::string& database,
                                                              const std::string& collection, const bson_t& filter,
                                                              const bson_t& update) {
    Lease client = lease();
    std::unique_ptr<mongoc_collection_t, CollectionDestroy> target(
        mongoc_client_get_collection(client.get(), database.c_str(), collection.c_str()));
    bson_t reply;
    bson_error_t error{};
    const bool ok = mongoc_collection_update_one(target.get(), &filter, &update, nullptr, &reply, &error);
    std::int64_t modified = 0;
    bson_iter_t it;
    // The reply is read only after a successful call. A missing or non-numeric count leaves the 0
    // set above.
    if (ok && bson_iter_init_find(&it, &reply, "modifiedCount") && BSON_ITER_HOLDS_NUMBER(&it))
        modified = bson_iter_as_int64(&it);
    bson_destroy(&reply);
    if (!ok) return std::unexpected(DbError::driver(error.message));
    return modified;
}

// Collects until the limit is reached or the cursor ends. With limit 2 and a pipeline that yields
// five documents, two are copied and the remaining three are never asked for.
std::expected<std::vector<std::string>, DbError> MongocClient::aggregate(const std::string& database,
                                                                         const std::string& collection,
                                                                         const bson_t& pipeline, std::size_t limit) {
    Lease client = lease();
    std::unique_ptr<mongoc_collection_t, CollectionDestroy> target(
        mongoc_client_get_collection(client.get(), database.c_str(), collection.c_str()));
    std::unique_ptr<mongoc_cursor_t, CursorDestroy> cursor(
        mongoc_collection_aggregate(target.get(), MONGOC_QUERY_NONE, &pipeline, nullptr, nullptr));
    std::vector<std::string> documents;
    const bson_t* document = nullptr;
    // The size is tested first, so no further document is fetched, and possibly waited for, once
    // the limit is reached.
    while (documents.size() < limit && mongoc_cursor_next(cursor.get(), &document))
        documents.emplace_back(reinterpret_cast<const char*>(bson_get_data(document)), document->len);
    bson_error_t error{};
    // Below the limit, the loop ended because the cursor did, which may be its normal end or a
    // failure, and only the cursor's error tells them apart. Unlike find_documents, a late failure
    // drops the documents already read.
    if (documents.size() < limit && mongoc_cursor_error(cursor.get(), &error)) {
        // A cursor that fails before its first document never started.
        const char* step = documents.empty() ? "aggregate: " : "aggregate next: ";
        return std::unexpected(DbError::driver(step + std::string(error.message)));
    }
    return documents;
}

namespace {

// Every client this module's functions get is one its connect made.
MongocClient& pooled(MongoClient& client) { return static_cast<MongocClient&>(client); }

// The stop token has no name because it is not consulted here. The lease lives through the call,
// so the driver client stays reserved until the shell command has its result.
std::expected<query::ResultSet, DbError> execute_shell(MongoClient& client, const std::string& database,
                                                       const query::mongo::MongoCommand& command, std::stop_token) {
    auto lease = pooled(client).lease();
    return query::mongo::execute_shell(lease.get(), database, command);
}

std::expected<introspect::DbSchema, DbError> read_schema(MongoClient& client) {
    auto lease = pooled(client).lease();
    return introspect::mongo::read(lease.get());
}

// The table is a static constant, so the pointer stays valid for later callers, and the designated
// initialisers have to follow the member order of MongoModule.
const MongoModule* mongo_functions() {
    static const MongoModule functions{
        .connect = connect,
        .execute_shell = execute_shell,
        .read_schema = read_schema,
    };
    return &functions;
}

}  // namespace

}  // namespace kestrova::db::driver

KESTROVA_MODULE_ENTRY(kestrova::db::driver::MongoModule, kestrova::db::driver::mongo_functions)
