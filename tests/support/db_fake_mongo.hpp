#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"

// A small MongoDB server for the database tests: it speaks the wire protocol
// (the legacy query form of the first handshake, then OP_MSG) on a loopback
// port and keeps collections of documents given as extended JSON. Commands:
// hello / isMaster, buildInfo, serverStatus, currentOp, killOp, ping, listDatabases, listCollections,
// find and getMore (equality filters, skip, limit, batchSize), aggregate ($match, $skip, $limit, $count,
// $group counting with $sum: 1; $sample takes the first documents), count, distinct, update (one
// document, $set only; setting "_id" is refused), sleep (waits `millis`), killCursors and endSessions.
// Every login is refused (saslStart answers "Authentication failed.").
// find can be answered with a reply no server should send instead, not at all, or
// only once the test lets it.
namespace kestrova::test {

class FakeMongoServer {
public:
    struct Options {
        std::string version = "7.0.4";
        // Answer buildInfo without a "version" string (a number instead) when false.
        bool version_is_text = true;
        // serverStatus answers the version (as buildInfo does) unless refused.
        bool server_status_refused = false;
        // currentOp answers this document (canonical extended JSON, holding
        // "inprog"); refused as unauthorised when empty.
        std::string current_op_reply;
    };

    // How find is answered.
    enum class FindReply {
        documents,
        // An OP_MSG whose document says it is 4000 bytes long, past the end of the message.
        overlong_document,
        // An OP_REPLY, the answer of the legacy query, where an OP_MSG is due.
        op_reply,
        // No answer: the connection is held until its client closes it.
        silent,
        // The documents, once release_held_finds() is called.
        held,
    };

    FakeMongoServer();
    explicit FakeMongoServer(Options options);
    ~FakeMongoServer();
    FakeMongoServer(const FakeMongoServer&) = delete;
    FakeMongoServer& operator=(const FakeMongoServer&) = delete;

    std::uint16_t port() const;
    // Adds documents (extended JSON objects) to a collection, creating it.
    void put(const std::string& database, const std::string& collection, const std::vector<std::string>& documents);
    // Adds one document given as its BSON bytes, which are not checked.
    void put_bson(const std::string& database, const std::string& collection, const std::string& bytes);
    // The documents of a collection as canonical extended JSON, in stored order.
    std::vector<std::string> documents(const std::string& database, const std::string& collection) const;
    // The name of every command received, in order (the first key of each).
    std::vector<std::string> commands() const;
    // Every command document received, as canonical extended JSON.
    std::vector<std::string> command_documents() const;
    // The application name the first handshake of a connection carried, if any.
    std::string last_app_name() const;
    void answer_find_with(FindReply reply);
    // Lets the finds held so far, and every later one, answer.
    void release_held_finds();
    // How many sleep commands ended early because their client closed the connection.
    int sleeps_ended_by_client() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// A reply no server should send crashes the driver. Under the sanitizers the
// runtime would catch the fault, report it and exit with 1: the MongoDB
// client processes started while this lives die of the signal instead, as in
// a plain build.
ScopedEnv driver_faults_end_the_process();

}  // namespace kestrova::test
