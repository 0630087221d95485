/*
 * Plays a MongoDB server on a loopback port for driver tests, with its collections kept in memory.
 * An accept thread starts one thread per connection, which reads a framed message, turns it into a
 * command document, lets State::answer run it and writes the reply back. The public methods run on
 * the test's thread and share State with those threads, through its mutex, atomics or values fixed
 * before the threads start. The destructor ends the accept thread first and the connection threads
 * next, so State outlives them.
 */
#include "support/db_fake_mongo.hpp"

#include <arpa/inet.h>
#include <bson/bson.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace kestrova::test {

namespace {

// Opcodes of the MongoDB wire protocol. A driver may open with an op_query handshake, which is
// answered by op_reply; op_msg serves as both request and reply.
constexpr std::int32_t op_reply = 1;
constexpr std::int32_t op_query = 2004;
constexpr std::int32_t op_msg = 2013;

// An owned BSON document.
class Doc {
public:
    Doc() : doc_(bson_new()) {}
    // Takes ownership: the pointer must come from a bson_new function and must not be destroyed
    // elsewhere.
    explicit Doc(bson_t* doc) : doc_(doc) {}
    // Copies the bytes. libbson returns null when `length` differs from the length stored in the
    // data, so callers with outside bytes test the result with operator bool.
    Doc(const std::uint8_t* data, std::size_t length) : doc_(bson_new_from_data(data, length)) {}
    Doc(Doc&& other) noexcept : doc_(std::exchange(other.doc_, nullptr)) {}
    // The swap hands the old document to `other`, whose destructor frees it.
    Doc& operator=(Doc&& other) noexcept {
        std::swap(doc_, other.doc_);
        return *this;
    }
    // A deep copy, so a selected document can be changed or dropped without touching the stored
    // one. The source must hold a document.
    Doc(const Doc& other) : doc_(bson_copy(other.doc_)) {}
    ~Doc() {
        if (doc_) bson_destroy(doc_);
    }
    bson_t* get() const { return doc_; }
    explicit operator bool() const { return doc_ != nullptr; }

private:
    bson_t* doc_;
};

// Throws on malformed JSON, so a typo in a test's document shows up in put() and not as a puzzling
// query result.
Doc from_json(const std::string& json) {
    bson_error_t error;
    bson_t* doc = bson_new_from_json(reinterpret_cast<const std::uint8_t*>(json.data()),
                                     static_cast<ssize_t>(json.size()), &error);
    if (!doc) throw std::runtime_error(std::string("bad test document: ") + error.message);
    return Doc(doc);
}

// MongoDB takes the first key of a command as its name, and a pipeline stage names its operator
// the same way. An empty document gives an empty string.
std::string first_key(const bson_t* doc) {
    bson_iter_t it;
    if (bson_iter_init(&it, doc) && bson_iter_next(&it)) return bson_iter_key(&it);
    return {};
}

std::optional<std::string> text_of(const bson_t* doc, const char* key) {
    bson_iter_t it;
    if (bson_iter_init_find(&it, doc, key) && BSON_ITER_HOLDS_UTF8(&it))
        return std::string(bson_iter_utf8(&it, nullptr));
    return std::nullopt;
}

std::optional<std::int64_t> number_of(const bson_t* doc, const char* key) {
    bson_iter_t it;
    if (bson_iter_init_find(&it, doc, key) && BSON_ITER_HOLDS_NUMBER(&it)) return bson_iter_as_int64(&it);
    return std::nullopt;
}

// BSON stores an array as a document with the keys "0", "1" and so on, so one Doc serves for both.
// The bytes are copied, and the result does not depend on `doc` staying alive.
std::optional<Doc> document_of(const bson_t* doc, const char* key) {
    bson_iter_t it;
    if (!bson_iter_init_find(&it, doc, key) || !(BSON_ITER_HOLDS_DOCUMENT(&it) || BSON_ITER_HOLDS_ARRAY(&it)))
        return std::nullopt;
    std::uint32_t length = 0;
    const std::uint8_t* data = nullptr;
    if (BSON_ITER_HOLDS_DOCUMENT(&it))
        bson_iter_document(&it, &length, &data);
    else
        bson_iter_array(&it, &length, &data);
    return Doc(data, length);
}

// Numbers compare by value across types, so int32 1 equals double 1.0. Other values need the same
// type first.
bool same_value(const bson_iter_t& a, const bson_iter_t& b) {
    if (BSON_ITER_HOLDS_NUMBER(&a) && BSON_ITER_HOLDS_NUMBER(&b))
        return bson_iter_as_double(&a) == bson_iter_as_double(&b);
    if (bson_iter_type(&a) != bson_iter_type(&b)) return false;
    if (BSON_ITER_HOLDS_UTF8(&a)) return std::strcmp(bson_iter_utf8(&a, nullptr), bson_iter_utf8(&b, nullptr)) == 0;
    if (BSON_ITER_HOLDS_BOOL(&a)) return bson_iter_bool(&a) == bson_iter_bool(&b);
    // libbson keeps the value inside the iterator and so wants it non-const. The callers'
    // iterators are non-const objects, which makes the cast valid.
    const bson_value_t* va = bson_iter_value(const_cast<bson_iter_t*>(&a));
    const bson_value_t* vb = bson_iter_value(const_cast<bson_iter_t*>(&b));
    if (va->value_type == BSON_TYPE_OID) return bson_oid_equal(&va->value.v_oid, &vb->value.v_oid);
    // Of the types left here only null equals itself; dates, arrays and sub-documents do not
    // match.
    return va->value_type == BSON_TYPE_NULL;
}

// Every key of the filter equals the document's value.
bool matches(const bson_t* doc, const bson_t* filter) {
    // An empty filter matches everything. A missing field fails, even against null. An operator
    // such as {$gt: 1} is a sub-document to same_value and so matches nothing.
    bson_iter_t want;
    if (!bson_iter_init(&want, filter)) return true;
    while (bson_iter_next(&want)) {
        bson_iter_t have;
        if (!bson_iter_init_find(&have, doc, bson_iter_key(&want)) || !same_value(have, want)) return false;
    }
    return true;
}

void append_array(bson_t* parent, const char* key, const std::vector<Doc>& docs) {
    bson_t array;
    bson_append_array_begin(parent, key, -1, &array);
    // The keys must be the decimal positions, as BSON arrays require.
    for (std::size_t i = 0; i < docs.size(); ++i) {
        const std::string index = std::to_string(i);
        bson_append_document(&array, index.c_str(), -1, docs[i].get());
    }
    bson_append_array_end(parent, &array);
}

void append_ok(bson_t* reply) { BSON_APPEND_DOUBLE(reply, "ok", 1.0); }

// A driver reads `ok: 0` as a failed command and takes the code and message from the other fields.
Doc error_reply(std::int32_t code, const char* code_name, const char* message) {
    Doc reply;
    BSON_APPEND_DOUBLE(reply.get(), "ok", 0.0);
    BSON_APPEND_UTF8(reply.get(), "errmsg", message);
    BSON_APPEND_INT32(reply.get(), "code", code);
    BSON_APPEND_UTF8(reply.get(), "codeName", code_name);
    return reply;
}

// recv may deliver fewer bytes than asked for, hence the loop. A closed connection or an error
// gives false, even after part of the data; a length of zero succeeds at once.
bool read_exact(int fd, void* buffer, std::size_t length) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (length > 0) {
        const ssize_t n = ::recv(fd, out, length, 0);
        if (n <= 0) return false;
        out += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE and end the
        // whole test process.
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void put_i32(std::vector<std::uint8_t>& out, std::int32_t value) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);  // little-endian host
    out.insert(out.end(), bytes, bytes + 4);
}

std::int32_t get_i32(const std::uint8_t* data) {
    std::int32_t value;
    // The bytes may lie at any offset in a message, so they are copied instead of read through a
    // possibly misaligned pointer.
    std::memcpy(&value, data, 4);
    return value;
}

std::vector<std::uint8_t> frame(std::int32_t op, std::int32_t request_id, std::int32_t response_to,
                                const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> out;
    // The length covers the header's own four 32-bit fields: a body of 26 bytes gives 42.
    put_i32(out, static_cast<std::int32_t>(16 + body.size()));
    put_i32(out, request_id);
    put_i32(out, response_to);
    put_i32(out, op);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void put_doc(std::vector<std::uint8_t>& out, const Doc& doc) {
    const std::uint8_t* data = bson_get_data(doc.get());
    out.insert(out.end(), data, data + doc.get()->len);
}

// A section of kind 1: its size, a name, then documents up to the size.
bool read_sequence(const std::uint8_t* data, std::size_t size,
                   std::vector<std::pair<std::string, std::vector<Doc>>>& out) {
    // Starts behind the section's own 4-byte size, which the caller has read already.
    std::size_t at = 4;
    std::string name;
    while (at < size && data[at] != 0) name.push_back(static_cast<char>(data[at++]));
    ++at;
    auto& docs = out.emplace_back(std::move(name), std::vector<Doc>{}).second;
    while (at + 4 <= size) {
        const auto length = static_cast<std::size_t>(get_i32(data + at));
        // 5 bytes are the smallest BSON document: the 4-byte length and the closing zero. A
        // document must also end within its section.
        if (length < 5 || at + length > size) return false;
        docs.emplace_back(data + at, length);
        at += length;
    }
    return true;
}

// `doc` with the fields of `set` written over or added after its own.
Doc with_fields_set(const bson_t* doc, const bson_t* set) {
    // Replaced fields keep their place. Setting a field to the value it has therefore gives
    // identical bytes, which update() relies on to tell a match from a modification. Names are
    // taken literally, without following dots.
    Doc out;
    bson_iter_t it;
    bson_iter_init(&it, doc);
    while (bson_iter_next(&it)) {
        bson_iter_t replacement;
        if (bson_iter_init_find(&replacement, set, bson_iter_key(&it)))
            bson_append_iter(out.get(), bson_iter_key(&it), -1, &replacement);
        else
            bson_append_iter(out.get(), bson_iter_key(&it), -1, &it);
    }
    bson_iter_init(&it, set);
    while (bson_iter_next(&it))
        if (!bson_has_field(doc, bson_iter_key(&it))) bson_append_iter(out.get(), bson_iter_key(&it), -1, &it);
    return out;
}

}  // namespace

// Options, listener and port are set before the accept thread starts and are read without a lock
// from then on. The mutex is not recursive, so a method that locks it must not be called with it
// held.
struct FakeMongoServer::State {
    Options options;
    int listener = -1;
    std::uint16_t port = 0;
    std::thread acceptor;
    std::atomic<bool> stopping = false;

    mutable std::mutex mutex;
    std::map<std::string, std::map<std::string, std::vector<Doc>>> databases;  // guarded by mutex
    std::vector<std::string> commands;                                         // guarded by mutex
    std::vector<std::string> command_documents;                                // guarded by mutex
    std::string app_name;                                                      // guarded by mutex
    std::map<std::int64_t, std::vector<Doc>> cursors;                          // guarded by mutex
    std::int64_t next_cursor = 1;                                              // guarded by mutex
    // Descriptors stay open and listed until the destructor closes them, so a number in this list
    // cannot meanwhile come to mean another connection.
    std::vector<int> clients;                                                  // guarded by mutex
    std::vector<std::thread> client_threads;                                   // guarded by mutex
    std::atomic<std::int32_t> next_request = 1;
    std::atomic<FindReply> find_reply = FindReply::documents;
    // Used with `mutex`; waiters check finds_released and `stopping`.
    std::condition_variable finds_released_changed;
    bool finds_released = false;  // guarded by mutex
    std::atomic<int> sleeps_ended_by_client = 0;

    // It claims to be a writable primary and names no replica set, so a driver treats the server
    // as a standalone one and sends reads and writes here.
    Doc hello_reply() const {
        Doc reply;
        BSON_APPEND_BOOL(reply.get(), "helloOk", true);
        BSON_APPEND_BOOL(reply.get(), "ismaster", true);
        BSON_APPEND_BOOL(reply.get(), "isWritablePrimary", true);
        BSON_APPEND_INT32(reply.get(), "maxBsonObjectSize", 16 * 1024 * 1024);
        BSON_APPEND_INT32(reply.get(), "maxMessageSizeBytes", 48000000);
        BSON_APPEND_INT32(reply.get(), "maxWriteBatchSize", 100000);
        BSON_APPEND_DATE_TIME(reply.get(), "localTime", 0);
        BSON_APPEND_INT32(reply.get(), "logicalSessionTimeoutMinutes", 30);
        BSON_APPEND_INT32(reply.get(), "connectionId", 1);
        // A driver compares this range of wire versions with its own and refuses a server when the
        // two do not overlap.
        BSON_APPEND_INT32(reply.get(), "minWireVersion", 0);
        BSON_APPEND_INT32(reply.get(), "maxWireVersion", 17);
        BSON_APPEND_BOOL(reply.get(), "readOnly", false);
        append_ok(reply.get());
        return reply;
    }

    // With version_is_text off, the version is a number, which gives tests a reply whose field has
    // an unexpected type. serverStatus uses this reply as well.
    Doc build_info() const {
        Doc reply;
        if (options.version_is_text)
            BSON_APPEND_UTF8(reply.get(), "version", options.version.c_str());
        else
            BSON_APPEND_INT32(reply.get(), "version", 7);
        append_ok(reply.get());
        return reply;
    }

    // The documents of a collection that match `filter`.
    std::vector<Doc> select(const std::string& db, const std::string& collection, const bson_t* filter) const {
        // The matches are copied under the lock, so callers filter and cut their own list while
        // other connections go on. An unknown database or collection gives an empty list, not an
        // error.
        std::lock_guard lock(mutex);
        std::vector<Doc> out;
        auto d = databases.find(db);
        if (d == databases.end()) return out;
        auto c = d->second.find(collection);
        if (c == d->second.end()) return out;
        for (const auto& doc : c->second)
            if (!filter || matches(doc.get(), filter)) out.push_back(doc);
        return out;
    }

    // A cursor reply with the first `batch` documents; the rest wait for getMore.
    Doc cursor_reply(const std::string& ns, std::vector<Doc> docs, std::optional<std::int64_t> batch,
                     const char* batch_key) {
        std::int64_t id = 0;
        std::vector<Doc> first = std::move(docs);
        // With 5 documents and a batch of 2, the reply carries 2 and the other 3 are stored under
        // a new id. A missing, zero or negative batch size sends everything; the id then stays 0,
        // which tells the driver that nothing is left.
        if (batch && *batch > 0 && first.size() > static_cast<std::size_t>(*batch)) {
            std::vector<Doc> rest(std::make_move_iterator(first.begin() + *batch),
                                  std::make_move_iterator(first.end()));
            // Drops the moved-from entries, which hold null.
            first.resize(static_cast<std::size_t>(*batch));
            std::lock_guard lock(mutex);
            id = next_cursor++;
            cursors[id] = std::move(rest);
        }
        Doc reply;
        bson_t cursor;
        BSON_APPEND_DOCUMENT_BEGIN(reply.get(), "cursor", &cursor);
        BSON_APPEND_INT64(&cursor, "id", id);
        BSON_APPEND_UTF8(&cursor, "ns", ns.c_str());
        append_array(&cursor, batch_key, first);
        bson_append_document_end(reply.get(), &cursor);
        append_ok(reply.get());
        return reply;
    }

    Doc find(const std::string& db, const bson_t* command) {
        const std::string collection = text_of(command, "find").value_or("");
        auto filter = document_of(command, "filter");
        auto docs = select(db, collection, filter ? filter->get() : nullptr);
        // Skip comes before limit: of 5 documents, skip 1 and limit 2 leave the second and third.
        // The skip is capped at the list's size, as erasing past the end would be undefined.
        if (auto skip = number_of(command, "skip"); skip && *skip > 0)
            docs.erase(docs.begin(), docs.begin() + static_cast<std::ptrdiff_t>(
                                                        std::min(static_cast<std::size_t>(*skip), docs.size())));
        if (auto limit = number_of(command, "limit");
            limit && *limit > 0 && docs.size() > static_cast<std::size_t>(*limit))
            docs.resize(static_cast<std::size_t>(*limit));
        return cursor_reply(db + "." + collection, std::move(docs), number_of(command, "batchSize"), "firstBatch");
    }

    Doc get_more(const std::string& db, const bson_t* command) {
        const auto id = number_of(command, "getMore").value_or(0);
        std::vector<Doc> docs;
        {
            // The block ends the lock before cursor_reply, which may take the same mutex. An id
            // works once: its entry is removed here, and what remains after this batch gets a
            // fresh id.
            std::lock_guard lock(mutex);
            auto it = cursors.find(id);
            if (it == cursors.end()) return error_reply(43, "CursorNotFound", "cursor not found");
            docs = std::move(it->second);
            cursors.erase(it);
        }
        const std::string ns = db + "." + text_of(command, "collection").value_or("");
        auto reply = cursor_reply(ns, std::move(docs), number_of(command, "batchSize"), "nextBatch");
        return reply;
    }

    Doc aggregate(const std::string& db, const bson_t* command) {
        const std::string collection = text_of(command, "aggregate").value_or("");
        auto docs = select(db, collection, nullptr);
        auto pipeline = document_of(command, "pipeline");
        bson_iter_t stage;
        if (pipeline && bson_iter_init(&stage, pipeline->get())) {
            // Stages run in the order given, each on what the one before left. A stage not handled
            // below leaves the documents unchanged.
            while (bson_iter_next(&stage)) {
                std::uint32_t length = 0;
                const std::uint8_t* data = nullptr;
                if (!BSON_ITER_HOLDS_DOCUMENT(&stage)) continue;
                bson_iter_document(&stage, &length, &data);
                Doc step(data, length);
                const std::string op = first_key(step.get());
                if (op == "$match") {
                    auto filter = document_of(step.get(), "$match");
                    std::erase_if(docs, [&](const Doc& d) { return !matches(d.get(), filter->get()); });
                } else if (op == "$limit") {
                    const auto n = static_cast<std::size_t>(number_of(step.get(), "$limit").value_or(0));
                    if (docs.size() > n) docs.resize(n);
                } else if (op == "$sample") {
                    // Not random: the first `size` documents, so tests can predict the sample.
                    auto spec = document_of(step.get(), "$sample");
                    // A $sample without a size leaves no documents.
                    const auto n = static_cast<std::size_t>(spec ? number_of(spec->get(), "size").value_or(0) : 0);
                    if (docs.size() > n) docs.resize(n);
                } else if (op == "$skip") {
                    const auto n = static_cast<std::size_t>(number_of(step.get(), "$skip").value_or(0));
                    docs.erase(docs.begin(), docs.begin() + static_cast<std::ptrdiff_t>(std::min(n, docs.size())));
                } else if (op == "$group") {
                    // Only the number of documents left matters, so an earlier $match, $skip or
                    // $limit narrows the count.
                    docs = group_count(step.get(), docs.size());
                } else if (op == "$count") {
                    Doc counted;
                    const std::string field = text_of(step.get(), "$count").value_or("count");
                    BSON_APPEND_INT32(counted.get(), field.c_str(), static_cast<std::int32_t>(docs.size()));
                    docs.clear();
                    docs.push_back(std::move(counted));
                }
            }
        }
        std::optional<std::int64_t> batch;
        // aggregate carries its batch size in a `cursor` sub-document, unlike find, which has it
        // at the top level.
        if (auto cursor = document_of(command, "cursor")) batch = number_of(cursor->get(), "batchSize");
        return cursor_reply(db + "." + collection, std::move(docs), batch, "firstBatch");
    }

    // A $group whose accumulators are all {$sum: 1}: one document counting the
    // input (none for no input), as a driver's countDocuments asks for.
    static std::vector<Doc> group_count(const bson_t* stage, std::size_t input) {
        std::vector<Doc> out;
        if (input == 0) return out;
        auto spec = document_of(stage, "$group");
        Doc grouped;
        bson_iter_t it;
        if (spec && bson_iter_init(&it, spec->get())) {
            // `_id` is copied as sent, not evaluated. Each other field becomes the input's count
            // whatever its accumulator says: {_id: 1, n: {$sum: 1}} over 3 documents gives {_id:
            // 1, n: 3}.
            while (bson_iter_next(&it)) {
                if (std::strcmp(bson_iter_key(&it), "_id") == 0)
                    bson_append_iter(grouped.get(), "_id", -1, &it);
                else
                    BSON_APPEND_INT32(grouped.get(), bson_iter_key(&it), static_cast<std::int32_t>(input));
            }
        }
        out.push_back(std::move(grouped));
        return out;
    }

    // Waits until `until`, ending early when the server stops or the client on
    // `fd` closes the connection; true for the client's close.
    bool wait_for_hangup(int fd, std::chrono::steady_clock::time_point until) const {
        while (!stopping && std::chrono::steady_clock::now() < until) {
            // Only POLLRDHUP is asked for, so waiting request bytes do not end the wait, while
            // poll reports a hangup or an error unasked. The 10 ms slices let the loop notice
            // `stopping`.
            pollfd hangup{fd, POLLRDHUP, 0};
            if (::poll(&hangup, 1, 10) > 0) return true;
        }
        return false;
    }

    // Waits `millis` (the server's test command), or until the server stops or
    // the client closes the connection.
    Doc sleep(const bson_t* command, int fd) {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(number_of(command, "millis").value_or(1000));
        // Counted before the reply is written, so a test can see that the client gave up on the
        // command by closing its connection.
        if (wait_for_hangup(fd, until)) ++sleeps_ended_by_client;
        Doc reply;
        append_ok(reply.get());
        return reply;
    }

    // Single-document $set updates; setting "_id" is refused as the real server does.
    Doc update(const std::string& db, const bson_t* command) {
        const std::string collection = text_of(command, "update").value_or("");
        auto updates = document_of(command, "updates");
        std::int32_t matched = 0, modified = 0, index = 0;
        std::vector<Doc> write_errors;
        bson_iter_t entry;
        if (updates && bson_iter_init(&entry, updates->get())) {
            for (; bson_iter_next(&entry); ++index) {
                std::uint32_t length = 0;
                const std::uint8_t* data = nullptr;
                bson_iter_document(&entry, &length, &data);
                Doc one(data, length);
                auto filter = document_of(one.get(), "q");
                auto change = document_of(one.get(), "u");
                auto set = change ? document_of(change->get(), "$set") : std::nullopt;
                // Entries without a filter or a $set, such as whole-document replacements, are
                // passed over and count as neither matched nor failed.
                if (!filter || !set) continue;
                // The refusal goes into writeErrors under the entry's index while the command
                // itself still reports ok, and later entries are applied.
                if (bson_has_field(set->get(), "_id")) {
                    Doc error;
                    BSON_APPEND_INT32(error.get(), "index", index);
                    BSON_APPEND_INT32(error.get(), "code", 66);
                    BSON_APPEND_UTF8(error.get(), "errmsg",
                                     "Performing an update on the path '_id' would modify the immutable field '_id'");
                    write_errors.push_back(std::move(error));
                    continue;
                }
                std::lock_guard lock(mutex);
                for (auto& doc : databases[db][collection]) {
                    if (!matches(doc.get(), filter->get())) continue;
                    ++matched;
                    Doc changed = with_fields_set(doc.get(), set->get());
                    // Writing the value already there counts as matched but not as modified: `n`
                    // is 1 and `nModified` 0.
                    if (!bson_equal(changed.get(), doc.get())) {
                        ++modified;
                        doc = std::move(changed);
                    }
                    // One document per entry, the first match in insertion order.
                    break;
                }
            }
        }
        Doc reply;
        BSON_APPEND_INT32(reply.get(), "n", matched);
        BSON_APPEND_INT32(reply.get(), "nModified", modified);
        if (!write_errors.empty()) append_array(reply.get(), "writeErrors", write_errors);
        append_ok(reply.get());
        return reply;
    }

    Doc count(const std::string& db, const bson_t* command) {
        auto query = document_of(command, "query");
        auto docs = select(db, text_of(command, "count").value_or(""), query ? query->get() : nullptr);
        Doc reply;
        BSON_APPEND_INT32(reply.get(), "n", static_cast<std::int32_t>(docs.size()));
        append_ok(reply.get());
        return reply;
    }

    Doc distinct(const std::string& db, const bson_t* command) {
        auto query = document_of(command, "query");
        auto docs = select(db, text_of(command, "distinct").value_or(""), query ? query->get() : nullptr);
        const std::string key = text_of(command, "key").value_or("");
        Doc reply;
        bson_t values;
        bson_append_array_begin(reply.get(), "values", -1, &values);
        // Documents whose value was listed; iterators themselves are over-aligned for a vector.
        std::vector<const Doc*> seen;
        for (const auto& doc : docs) {
            bson_iter_t it;
            if (!bson_iter_init_find(&it, doc.get(), key.c_str())) continue;
            bool known = false;
            for (const Doc* earlier : seen) {
                bson_iter_t listed;
                // Equality follows same_value, so 1 and 1.0 are listed once, in the form met
                // first.
                known = known || (bson_iter_init_find(&listed, earlier->get(), key.c_str()) && same_value(listed, it));
            }
            if (known) continue;
            seen.push_back(&doc);
            // The document has just been added, so size() - 1 is its zero-based key in the reply's
            // array.
            const std::string index = std::to_string(seen.size() - 1);
            bson_append_iter(&values, index.c_str(), -1, &it);
        }
        bson_append_array_end(reply.get(), &values);
        append_ok(reply.get());
        return reply;
    }

    Doc list_databases() const {
        std::vector<Doc> entries;
        {
            std::lock_guard lock(mutex);
            for (const auto& [name, collections] : databases) {
                Doc entry;
                BSON_APPEND_UTF8(entry.get(), "name", name.c_str());
                BSON_APPEND_INT64(entry.get(), "sizeOnDisk", 8192);
                BSON_APPEND_BOOL(entry.get(), "empty", collections.empty());
                entries.push_back(std::move(entry));
            }
        }
        Doc reply;
        append_array(reply.get(), "databases", entries);
        // Each database reports the same fixed size, so two of them total 16384.
        BSON_APPEND_INT64(reply.get(), "totalSize", static_cast<std::int64_t>(8192 * entries.size()));
        append_ok(reply.get());
        return reply;
    }

    Doc list_collections(const std::string& db) {
        std::vector<Doc> entries;
        {
            std::lock_guard lock(mutex);
            if (auto d = databases.find(db); d != databases.end()) {
                for (const auto& [name, docs] : d->second) {
                    Doc entry;
                    BSON_APPEND_UTF8(entry.get(), "name", name.c_str());
                    BSON_APPEND_UTF8(entry.get(), "type", "collection");
                    entries.push_back(std::move(entry));
                }
            }
        }
        // Without a batch size the whole list goes out in one reply and no cursor stays open.
        return cursor_reply(db + ".$cmd.listCollections", std::move(entries), std::nullopt, "firstBatch");
    }

    Doc answer(const bson_t* command, int fd) {
        const std::string name = first_key(command);
        // An op_query command may carry no $db field; it then counts as sent to admin.
        const std::string db = text_of(command, "$db").value_or("admin");
        {
            // Logging comes before the command runs, so a test can see a find that is held or a
            // sleep in progress. Name and text are added under one lock, with an empty text if the
            // conversion fails, so both lists keep matching positions.
            char* text = bson_as_canonical_extended_json(command, nullptr);
            std::lock_guard lock(mutex);
            commands.push_back(name);
            command_documents.emplace_back(text ? text : "");
            bson_free(text);
        }
        if (name == "hello" || name == "isMaster" || name == "ismaster") {
            // The handshake carries the application name under client.application.name. A later
            // handshake with an application entry overwrites the stored one, also with an empty
            // name.
            if (auto client = document_of(command, "client")) {
                if (auto application = document_of(client->get(), "application")) {
                    std::lock_guard lock(mutex);
                    app_name = text_of(application->get(), "name").value_or("");
                }
            }
            return hello_reply();
        }
        if (name == "buildInfo" || name == "buildinfo") return build_info();
        if (name == "serverStatus") {
            if (options.server_status_refused)
                return error_reply(13, "Unauthorized",
                                   "not authorized on admin to execute command { serverStatus: 1 }");
            return build_info();
        }
        if (name == "currentOp") {
            if (options.current_op_reply.empty())
                return error_reply(13, "Unauthorized", "not authorized on admin to execute command { currentOp: 1 }");
            bson_error_t error{};
            // The option must hold valid JSON without an `ok` field, because that field is
            // appended below.
            Doc reply(bson_new_from_json(reinterpret_cast<const std::uint8_t*>(options.current_op_reply.data()),
                                         static_cast<ssize_t>(options.current_op_reply.size()), &error));
            append_ok(reply.get());
            return reply;
        }
        if (name == "ping" || name == "endSessions" || name == "killOp") {
            Doc reply;
            append_ok(reply.get());
            return reply;
        }
        // Any login fails, which gives tests an authentication error without real accounts.
        if (name == "saslStart" || name == "saslContinue" || name == "authenticate")
            return error_reply(18, "AuthenticationFailed", "Authentication failed.");
        if (name == "listDatabases") return list_databases();
        if (name == "listCollections") return list_collections(db);
        if (name == "find") return find(db, command);
        if (name == "getMore") return get_more(db, command);
        if (name == "aggregate") return aggregate(db, command);
        if (name == "count") return count(db, command);
        if (name == "update") return update(db, command);
        if (name == "distinct") return distinct(db, command);
        if (name == "sleep") return sleep(command, fd);
        if (name == "killCursors") {
            Doc reply;
            append_ok(reply.get());
            return reply;
        }
        return error_reply(59, "CommandNotFound", ("no such command: '" + name + "'").c_str());
    }

    // One OP_QUERY (the handshake) or OP_MSG exchange; false when the connection ends.
    bool serve_one(int fd) {
        std::uint8_t header[16];
        if (!read_exact(fd, header, sizeof header)) return false;
        const std::int32_t length = get_i32(header);
        const std::int32_t request_id = get_i32(header + 4);
        const std::int32_t op = get_i32(header + 12);
        // Checked before the subtraction below, where a length under 16 would turn into a huge
        // unsigned size. The upper bound lies just above the maxMessageSizeBytes that hello
        // announces.
        if (length < 16 || length > 48 * 1024 * 1024) return false;
        std::vector<std::uint8_t> body(static_cast<std::size_t>(length - 16));
        if (!read_exact(fd, body.data(), body.size())) return false;
        if (op == op_query) return answer_query(fd, request_id, body);
        if (op == op_msg) return answer_msg(fd, request_id, body);
        // Any other opcode ends the connection's loop.
        return false;
    }

    bool answer_query(int fd, std::int32_t request_id, const std::vector<std::uint8_t>& body) {
        // flags, collection name, skip, return count, then the command document.
        std::size_t at = 4;
        while (at < body.size() && body[at] != 0) ++at;
        // Steps over the name's closing zero and the two 4-byte numbers. For `admin.$cmd` the zero
        // is at offset 14, so the command starts at 23.
        at += 1 + 8;
        if (at + 4 > body.size()) return false;
        const auto size = static_cast<std::size_t>(get_i32(body.data() + at));
        if (at + size > body.size()) return false;
        Doc command(body.data() + at, size);
        if (!command) return false;
        // A driver may wrap the command in $query to send options beside it. Unwrapping makes the
        // first key the command's name again, as answer() expects.
        if (auto wrapped = document_of(command.get(), "$query")) command = std::move(*wrapped);
        return write_all(fd, legacy_reply(request_id, answer(command.get(), fd)));
    }

    std::vector<std::uint8_t> legacy_reply(std::int32_t request_id, const Doc& reply) {
        std::vector<std::uint8_t> out;
        // The body of an op_reply: flags, the cursor id, the starting position, the number of
        // documents, then the documents, here one.
        put_i32(out, 0);
        out.insert(out.end(), 8, 0);  // cursor id
        put_i32(out, 0);
        put_i32(out, 1);
        put_doc(out, reply);
        // The client matches a reply to its request by response_to, so this must be the id it
        // sent.
        return frame(op_reply, next_request++, request_id, out);
    }

    std::vector<std::uint8_t> message_reply(std::int32_t request_id, const Doc& reply, bool overlong) {
        std::vector<std::uint8_t> out;
        // The flags and the section kind 0 take 5 bytes, so the document starts at offset 5.
        put_i32(out, 0);
        out.push_back(0);
        const std::size_t document = out.size();
        put_doc(out, reply);
        if (overlong) {
            const std::int32_t length = 4000;
            // Only the document's own length is overwritten; the frame's stays true. The document
            // then claims more bytes than the message holds, provided the real reply is shorter
            // than 4000 bytes.
            std::memcpy(out.data() + document, &length, 4);
        }
        return frame(op_msg, next_request++, request_id, out);
    }

    bool answer_msg(int fd, std::int32_t request_id, const std::vector<std::uint8_t>& body) {
        const auto flags = static_cast<std::uint32_t>(get_i32(body.data()));
        // Bit 0 of the flags announces a 4-byte checksum at the end, which is left out of the
        // sections and not verified.
        std::size_t end = body.size() - ((flags & 1u) ? 4 : 0);
        std::optional<Doc> command;
        std::vector<std::pair<std::string, std::vector<Doc>>> sequences;
        std::size_t at = 4;
        while (at < end) {
            const std::uint8_t kind = body[at++];
            if (at + 4 > end) return false;
            // In both section kinds the first four bytes give a size that includes themselves, so
            // one step of `size` reaches the next section. Kind 0 is the command document, kind 1
            // a named sequence.
            const auto size = static_cast<std::size_t>(get_i32(body.data() + at));
            if (kind == 0) command.emplace(body.data() + at, size);
            if (kind == 1 && !read_sequence(body.data() + at, size, sequences)) return false;
            at += size;
        }
        if (!command || !*command) return false;
        // A document sequence is the command's array of that name.
        for (const auto& [name, docs] : sequences) append_array(command->get(), name.c_str(), docs);
        Doc reply = answer(command->get(), fd);
        // True keeps the connection open for the next message.
        if (flags & 2u) return true;  // moreToCome: no answer expected
        // The chosen behaviour touches find alone; handshakes and other commands are answered
        // normally, so a client can still connect. By now the find has run and been logged.
        const FindReply hostile = first_key(command->get()) == "find" ? find_reply.load() : FindReply::documents;
        if (hostile == FindReply::silent) {
            // No deadline: the wait ends when the client hangs up or the server stops.
            wait_for_hangup(fd, std::chrono::steady_clock::time_point::max());
            return false;
        }
        if (hostile == FindReply::held) {
            std::unique_lock lock(mutex);
            // The wait gives up the mutex, so other connections are still served. The test for
            // `stopping` lets the destructor end a find that was not released.
            finds_released_changed.wait(lock, [this] { return finds_released || stopping; });
        }
        if (hostile == FindReply::op_reply) return write_all(fd, legacy_reply(request_id, reply));
        return write_all(fd, message_reply(request_id, reply, hostile == FindReply::overlong_document));
    }

    void serve(int fd) {
        // `stopping` is looked at between exchanges; a thread blocked in recv is woken by the
        // destructor's shutdown.
        while (!stopping && serve_one(fd)) {
        }
    }

    void accept_loop() {
        for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // The destructor shuts the listener down, which makes accept4 fail and ends the
                // loop. A failure at any other time is retried.
                if (stopping) return;
                continue;
            }
            std::lock_guard lock(mutex);
            // A client can be accepted just as the server stops. It is closed here, so it gets
            // neither a list entry nor a thread.
            if (stopping) {
                ::close(fd);
                return;
            }
            clients.push_back(fd);
            client_threads.emplace_back([this, fd] { serve(fd); });
        }
    }
};

FakeMongoServer::FakeMongoServer() : FakeMongoServer(Options{}) {}

FakeMongoServer::FakeMongoServer(Options options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
    state_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one and getsockname below reads it back.
    // Several servers can run side by side.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(state_->listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(state_->listener, 64) != 0 ||
        ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the fake MongoDB server cannot listen");
    state_->port = ntohs(address.sin_port);
    // Started last, when options, listener and port are set. A plain pointer is enough, as the
    // destructor joins this thread before giving up state_.
    state_->acceptor = std::thread([state = state_.get()] { state->accept_loop(); });
}

FakeMongoServer::~FakeMongoServer() {
    {
        // Set under the mutex so that a held find cannot test its condition, miss the notification
        // and then sleep on.
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->finds_released_changed.notify_all();
    ::shutdown(state_->listener, SHUT_RDWR);
    // After this join no further client or thread can be added, so the lists handled below are
    // final.
    state_->acceptor.join();
    ::close(state_->listener);
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(state_->mutex);
        // Shutdown wakes threads blocked in recv while the descriptors stay valid. They are closed
        // after the joins, when no thread can use them.
        for (int fd : state_->clients) ::shutdown(fd, SHUT_RDWR);
        // The threads are joined without the mutex, since one may still need it to finish its
        // command.
        threads.swap(state_->client_threads);
    }
    for (auto& t : threads) t.join();
    for (int fd : state_->clients) ::close(fd);
}

std::uint16_t FakeMongoServer::port() const { return state_->port; }

void FakeMongoServer::put(const std::string& database, const std::string& collection,
                          const std::vector<std::string>& documents) {
    std::lock_guard lock(state_->mutex);
    auto& list = state_->databases[database][collection];
    // Appends to what is there, creating the collection if needed. If a document is malformed,
    // from_json throws and the earlier ones of this call stay.
    for (const auto& json : documents) list.push_back(from_json(json));
}

// Takes raw BSON without checking its fields, so a collection can hold content that from_json
// cannot produce. The length stored in the bytes must equal their number, otherwise the entry
// would hold a null document.
void FakeMongoServer::put_bson(const std::string& database, const std::string& collection, const std::string& bytes) {
    std::lock_guard lock(state_->mutex);
    state_->databases[database][collection].emplace_back(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                         bytes.size());
}

std::vector<std::string> FakeMongoServer::command_documents() const {
    std::lock_guard lock(state_->mutex);
    return state_->command_documents;
}

std::vector<std::string> FakeMongoServer::documents(const std::string& database, const std::string& collection) const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    auto d = state_->databases.find(database);
    if (d == state_->databases.end()) return out;
    auto c = d->second.find(collection);
    if (c == d->second.end()) return out;
    for (const auto& doc : c->second) {
        // Canonical extended JSON keeps the types apart: an int32 1 appears as {"$numberInt":
        // "1"}, not as a bare 1.
        char* json = bson_as_canonical_extended_json(doc.get(), nullptr);
        out.emplace_back(json);
        bson_free(json);
    }
    return out;
}

std::vector<std::string> FakeMongoServer::commands() const {
    std::lock_guard lock(state_->mutex);
    return state_->commands;
}

std::string FakeMongoServer::last_app_name() const {
    std::lock_guard lock(state_->mutex);
    return state_->app_name;
}

// Applies to finds answered from now on, on all connections, until it is set again.
void FakeMongoServer::answer_find_with(FindReply reply) { state_->find_reply = reply; }

void FakeMongoServer::release_held_finds() {
    {
        std::lock_guard lock(state_->mutex);
        // This is not reset, so finds held after this call pass straight through.
        state_->finds_released = true;
    }
    state_->finds_released_changed.notify_all();
}

int FakeMongoServer::sleeps_ended_by_client() const { return state_->sleeps_ended_by_client; }

// With handle_segv=0 a segmentation fault ends the process by its signal and not with a sanitizer
// report. Appending keeps the caller's other options and lets this one win over an earlier
// setting. AddressSanitizer reads the variable at startup, so this affects processes started
// later, not the running one.
ScopedEnv driver_faults_end_the_process() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return ScopedEnv("ASAN_OPTIONS", std::string(options ? options : "") + ":handle_segv=0");
}

}  // namespace kestrova::test
