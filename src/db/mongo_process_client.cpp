// The server's MongoDB clients. libmongoc trusts the frames a server sends
// (a document length past its message, an old reply where a new one is due
// make it read out of bounds), and no answer of a server may end this process:
// each client's driver runs in a child process of its own, the MongoDB module
// loaded in the program kestrova-mongo-host beside the modules
// (mongo_process_host.cpp), and every call travels over a socket pair
// (mongo_process_codec.hpp). A child that ends fails the calls it had, each
// after the lead of its operation; the next call starts another, until the
// client is closed, which ends its child at once.
#include <signal.h>
#include <string.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <variant>

#include "db/connection_options.hpp"
#include "db/driver/mongo_module.hpp"
#include "db/mongo_process_client.hpp"
#include "db/mongo_process_codec.hpp"
#include "platform/fd.hpp"
#include "platform/module.hpp"
#include "platform/process.hpp"
#include "util/os_error.hpp"
#include "util/overloaded.hpp"

namespace kestrova::db::mongo_process {

namespace {

constexpr const char* host_program = "kestrova-mongo-host";
// How long a child whose socket closed gets to exit on its own before it is killed.
constexpr auto exit_wait = std::chrono::seconds(2);

// Why the boundary failed a call; each follows the lead of the call's operation.
std::string ended_text(const std::optional<platform::ExitStatus>& status) {
    if (status && status->signal()) {
        const char* name = ::sigdescr_np(*status->signal());
        return "the MongoDB client process ended (signal " + std::to_string(*status->signal()) + ": " +
               (name ? name : "unknown signal") + ")";
    }
    if (status && status->code())
        return "the MongoDB client process ended (exit code " + std::to_string(*status->code()) + ")";
    return "the MongoDB client process ended";
}
constexpr std::string_view cancelled_text = "the MongoDB client process was ended to cancel a statement";
constexpr std::string_view malformed_text = "the MongoDB client process sent a malformed answer";
constexpr std::string_view closed_text = "the session was closed";
constexpr std::string_view no_answer_text = "the MongoDB client process did not answer in time";
constexpr std::string_view not_sent_text = "cancelled before it was sent";
constexpr std::string_view too_large_text = "the request is too large to pass on";

DbError failure(std::string_view lead, std::string_view text) {
    return DbError::driver(std::string(lead) + std::string(text));
}

// An answer's body, or why the boundary failed the call.
using Answer = std::expected<std::string, std::string>;

// One child: its process, its end of the socket pair and the thread that
// reads its answers and hands each to the call waiting for it. Once the
// stream ends the child is reaped (killed if it does not exit) and every call
// still waiting fails with how it ended.
class ClientProcess {
public:
    // A child whose reader runs; its first request must be Connect. A failure
    // is a text that follows the lead of the call that needed the child.
    static std::expected<std::shared_ptr<ClientProcess>, std::string> spawn();

    ClientProcess(platform::Process process, platform::Fd socket)
        : process_(std::move(process)), socket_(std::move(socket)) {}
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;
    ~ClientProcess() {
        end_for(closed_text);
        if (reader_.joinable()) reader_.join();
    }

    // The answer body of one request. A stop request ends the child, which
    // then fails every call it had; one made before the request is sent only
    // keeps it from being sent. A child that has not answered within `limit`
    // is ended the same way.
    Answer call(const std::string& request, std::stop_token stop,
                std::optional<std::chrono::milliseconds> limit = std::nullopt);

    // From the moment the child is known to be ending (its stream ended, a
    // cancel or a close ends it): new calls belong to another child.
    bool ending() const { return ending_; }
    // Ends the child without waiting: the calls it had, and every later one,
    // fail with `why` (the first reason given, unless it ended by itself first).
    void end_for(std::string_view why);
    // As end_for, and returns once the child is reaped and its calls failed.
    void end_now(std::string_view why) {
        end_for(why);
        std::unique_lock lock(mutex_);
        ended_changed_.wait(lock, [this] { return ended_; });
    }

private:
    void read_answers();
    std::string reap_after(FrameEnd end);
    void end_stream() {
        ending_ = true;
        ::shutdown(socket_.get(), SHUT_RDWR);
    }

    platform::Process process_;
    platform::Fd socket_;
    std::thread reader_;
    std::atomic<bool> ending_ = false;
    std::mutex write_mutex_;  // one frame at a time

    mutable std::mutex mutex_;
    std::condition_variable ended_changed_;
    std::map<std::uint64_t, std::promise<Answer>> waiting_;  // guarded by mutex_
    std::uint64_t next_id_ = 1;                              // guarded by mutex_
    std::string ended_for_;  // why it is ended on purpose, empty until then; guarded by mutex_
    bool ended_ = false;     // guarded by mutex_
    std::string end_text_;   // guarded by mutex_
};

std::expected<std::shared_ptr<ClientProcess>, std::string> ClientProcess::spawn() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return std::unexpected("no socket pair for the MongoDB client process: " + util::os_error_text(errno));
    platform::Fd ours(ends[0]);
    platform::Fd theirs(ends[1]);
    const auto folder = platform::module_folder();
    platform::ProcessSpec spec;
    spec.program = (folder / host_program).string();
    // A host linked whole finds the modules where the server does.
    spec.env_set = {{"KESTROVA_MODULE_DIR", folder.string()}};
    // Standard output is the socket, which the host takes over at once.
    spec.std_out = platform::Stdio::from_fd(theirs.get());
    spec.std_err = platform::Stdio::inherit();
    auto process = platform::spawn(spec);
    if (!process)
        return std::unexpected("could not start the MongoDB client process " + spec.program + ": " +
                               process.error().message());
    theirs.reset();
    auto child = std::make_shared<ClientProcess>(std::move(*process), std::move(ours));
    try {
        child->reader_ = std::thread([raw = child.get()] { raw->read_answers(); });
    } catch (const std::system_error& error) {
        return std::unexpected(std::string(error.what()));
    }
    return child;
}

Answer ClientProcess::call(const std::string& request, std::stop_token stop,
                           std::optional<std::chrono::milliseconds> limit) {
    if (request.size() > max_frame_body) return std::unexpected(std::string(too_large_text));
    if (stop.stop_requested()) return std::unexpected(std::string(not_sent_text));
    std::future<Answer> answer;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return std::unexpected(end_text_);
        id = next_id_++;
        answer = waiting_[id].get_future();
    }
    std::stop_callback on_stop(stop, [this] { end_for(cancelled_text); });
    {
        // A failed write means the stream is gone: the reader fails the call.
        std::lock_guard lock(write_mutex_);
        if (!write_frame(socket_.get(), id, request)) end_stream();
    }
    if (limit && answer.wait_for(*limit) == std::future_status::timeout) end_for(no_answer_text);
    return answer.get();
}

void ClientProcess::end_for(std::string_view why) {
    {
        std::lock_guard lock(mutex_);
        if (ended_for_.empty()) ended_for_ = why;
    }
    end_stream();
}

void ClientProcess::read_answers() {
    std::expected<Frame, FrameEnd> frame;
    while ((frame = read_frame(socket_.get()))) {
        std::lock_guard lock(mutex_);
        auto waiting = waiting_.find(frame->id);
        if (waiting == waiting_.end()) continue;
        waiting->second.set_value(std::move(frame->body));
        waiting_.erase(waiting);
    }
    ending_ = true;
    const std::string text = reap_after(frame.error());
    std::lock_guard lock(mutex_);
    ended_ = true;
    end_text_ = text;
    for (auto& [id, waiting] : waiting_) waiting.set_value(std::unexpected(text));
    waiting_.clear();
    ended_changed_.notify_all();
}

std::string ClientProcess::reap_after(FrameEnd end) {
    std::string why;
    {
        std::lock_guard lock(mutex_);
        why = ended_for_;
    }
    if (end == FrameEnd::malformed || !why.empty() || !process_.wait_for(exit_wait))
        process_.terminate_group(std::chrono::milliseconds(0));
    if (!why.empty()) return why;
    if (end == FrameEnd::malformed) return std::string(malformed_text);
    return ended_text(process_.status());
}

// The proxy: the calls of driver::MongoClient and of the module's functions
// as requests to the current child, started anew after one ended, until the
// client is closed.
class ProcessMongoClient final : public driver::MongoClient {
public:
    ProcessMongoClient(std::string connection_string, std::chrono::milliseconds connect_limit)
        : connection_string_(std::move(connection_string)), connect_limit_(connect_limit) {}

    std::expected<std::string, DbError> server_version() override { return ask<std::string>(ServerVersion{}); }
    std::expected<std::string, DbError> run_admin_command(const std::string& command_json) override {
        return ask<std::string>(RunAdminCommand{command_json});
    }
    std::expected<std::vector<std::string>, DbError> find_documents(const std::string& database,
                                                                    const std::string& collection, std::int64_t skip,
                                                                    std::int64_t limit) override {
        return ask<std::vector<std::string>>(FindDocuments{database, collection, skip, limit});
    }
    std::expected<std::uint64_t, DbError> count_documents(const std::string& database,
                                                          const std::string& collection) override {
        return ask<std::uint64_t>(CountDocuments{database, collection});
    }
    std::expected<std::vector<std::string>, DbError> database_names() override {
        return ask<std::vector<std::string>>(DatabaseNames{});
    }
    std::expected<std::vector<std::string>, DbError> collection_names(const std::string& database) override {
        return ask<std::vector<std::string>>(CollectionNames{database});
    }
    std::expected<std::int64_t, DbError> update_one(const std::string& database, const std::string& collection,
                                                    const bson_t& filter, const bson_t& update) override {
        return ask<std::int64_t>(UpdateOne{database, collection, query::mongo::BsonDocument::copy_of(&filter),
                                           query::mongo::BsonDocument::copy_of(&update)});
    }
    std::expected<std::vector<std::string>, DbError> aggregate(const std::string& database,
                                                               const std::string& collection, const bson_t& pipeline,
                                                               std::size_t limit) override {
        return ask<std::vector<std::string>>(
            Aggregate{database, collection, query::mongo::BsonDocument::copy_of(&pipeline), limit});
    }

    void close() override {
        std::shared_ptr<ClientProcess> child;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            child = child_;
        }
        if (child) child->end_now(closed_text);
    }

    std::expected<query::ResultSet, DbError> execute_shell(const std::string& database,
                                                           const query::mongo::MongoCommand& command,
                                                           std::stop_token stop) {
        return ask<query::ResultSet>(ExecuteShell{database, command}, stop);
    }
    std::expected<introspect::DbSchema, DbError> read_schema() { return ask<introspect::DbSchema>(ReadSchema{}); }

    // The first child, started and connected.
    std::expected<void, DbError> start() {
        auto child = live_child(lead_of(Connect{}));
        if (!child) return std::unexpected(std::move(child.error()));
        return {};
    }

private:
    // How a start failed: at the boundary, a text that follows the lead of
    // each call that needed the start (the one that made it and those that
    // waited for it), or the child's own refusal of the connect (a login
    // refused), whose text stays as it is.
    using StartFailure = std::variant<std::string, DbError>;
    using Started = std::expected<std::shared_ptr<ClientProcess>, StartFailure>;
    using LiveChild = std::expected<std::shared_ptr<ClientProcess>, DbError>;

    // Every failure of the boundary carries the lead of the request's operation.
    template <class T>
    std::expected<T, DbError> ask(const Request& request, std::stop_token stop = {}) {
        const std::string_view lead = lead_of(request);
        auto child = live_child(lead);
        if (!child) return std::unexpected(std::move(child.error()));
        auto answer = (*child)->call(encode_request(request), stop);
        if (!answer) return std::unexpected(failure(lead, answer.error()));
        auto decoded = decode_answer<T>(*answer);
        if (!decoded) {
            // A child that garbles one answer is trusted with no other.
            (*child)->end_for(malformed_text);
            return std::unexpected(failure(lead, malformed_text));
        }
        return std::move(*decoded);
    }

    // The current child, or a new one once it is ending. Calls that come while
    // a child starts wait for that start and share its outcome, each failing
    // after its own lead; a start holds no lock, so a close can end the child
    // it connects.
    LiveChild live_child(std::string_view lead) {
        std::unique_lock lock(mutex_);
        if (closed_) return std::unexpected(failure(lead, closed_text));
        if (starting_.valid()) {
            auto starting = starting_;
            lock.unlock();
            return for_call(lead, starting.get());
        }
        if (child_ && !child_->ending()) return child_;
        std::promise<Started> start;
        const auto starting = start.get_future().share();
        starting_ = starting;
        lock.unlock();
        start.set_value(start_child());
        lock.lock();
        starting_ = {};
        lock.unlock();
        return for_call(lead, starting.get());
    }

    // A start's outcome as the call after `lead` sees it.
    static LiveChild for_call(std::string_view lead, const Started& started) {
        if (started) return *started;
        return std::unexpected(std::visit(util::Overloaded{
                                              [lead](const std::string& text) { return failure(lead, text); },
                                              [](const DbError& refused) { return refused; },
                                          },
                                          started.error()));
    }

    // A start always has an outcome, so that the calls waiting for it go on
    // and the next call may start another: one that throws (out of memory)
    // fails with the exception's text and ends the child it left unconnected.
    Started start_child() {
        std::shared_ptr<ClientProcess> child;
        try {
            return connect_new_child(child);
        } catch (const std::exception& error) {
            if (child) child->end_for(error.what());
            return std::unexpected(std::string(error.what()));
        }
    }

    // Spawns `child` and connects it within the connect limit; one that fails
    // its connect is ended, so that the next call starts another.
    Started connect_new_child(std::shared_ptr<ClientProcess>& child) {
        auto spawned = ClientProcess::spawn();
        if (!spawned) return std::unexpected(std::move(spawned.error()));
        child = std::move(*spawned);
        bool closed = false;
        {
            std::lock_guard lock(mutex_);
            child_ = child;
            closed = closed_;
        }
        if (closed) {
            child->end_now(closed_text);
            return std::unexpected(std::string(closed_text));
        }
        auto answer = child->call(encode_request(Connect{connection_string_}), {}, connect_limit_);
        if (!answer) return std::unexpected(std::move(answer.error()));
        auto connected = decode_answer<void>(*answer);
        if (!connected) {
            child->end_now(malformed_text);
            return std::unexpected(std::string(malformed_text));
        }
        if (!*connected) {
            child->end_now(connected->error().text);
            return std::unexpected(std::move(connected->error()));
        }
        return child;
    }

    const std::string connection_string_;
    const std::chrono::milliseconds connect_limit_;
    std::mutex mutex_;
    std::shared_ptr<ClientProcess> child_;  // guarded by mutex_
    std::shared_future<Started> starting_;  // while a child starts; guarded by mutex_
    bool closed_ = false;                   // guarded by mutex_
};

std::expected<std::shared_ptr<driver::MongoClient>, DbError> connect_in_child(const std::string& connection_string) {
    return connect(connection_string, default_connect_limit);
}

// Every MongoDB client of the server is a ProcessMongoClient.
ProcessMongoClient& proxy(driver::MongoClient& client) { return static_cast<ProcessMongoClient&>(client); }

const driver::MongoModule* process_functions() {
    static const driver::MongoModule functions{
        .connect = connect_in_child,
        .execute_shell = [](driver::MongoClient& client, const std::string& database,
                            const query::mongo::MongoCommand& command,
                            std::stop_token stop) { return proxy(client).execute_shell(database, command, stop); },
        .read_schema = [](driver::MongoClient& client) { return proxy(client).read_schema(); },
    };
    return &functions;
}

}  // namespace

std::expected<std::shared_ptr<driver::MongoClient>, DbError> connect(const std::string& connection_string,
                                                                     std::chrono::milliseconds connect_limit) {
    auto client = std::make_shared<ProcessMongoClient>(connection_string, connect_limit);
    if (auto started = client->start(); !started) return std::unexpected(std::move(started.error()));
    return client;
}

}  // namespace kestrova::db::mongo_process

namespace kestrova::db::driver {

const MongoModule& mongo_module() { return *mongo_process::process_functions(); }

std::expected<std::shared_ptr<MongoClient>, DbError> MongoClient::connect(const ConnectTarget& target) {
    return mongo_module().connect(mongo_connection_string(target.record, target.password, target.endpoint));
}

}  // namespace kestrova::db::driver
