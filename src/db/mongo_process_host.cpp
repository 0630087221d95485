// kestrova-mongo-host: the MongoDB client process of the server
// (mongo_process_client.cpp). It loads the MongoDB module and runs the
// requests that come over its standard output, a socket the server keeps the
// other end of, each on a worker thread of its own so that calls run side by
// side as in one pool; answers go back in the order they finish. The process ends
// with the stream: when the server closes it, ends or kills this process.
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "db/driver/mongo_module.hpp"
#include "db/mongo_process_codec.hpp"
#include "platform/fd.hpp"
#include "platform/module.hpp"
#include "platform/signals.hpp"
#include "util/logger.hpp"
#include "util/overloaded.hpp"

namespace kestrova::db::mongo_process {

namespace {

constexpr const char* connected_already = "the MongoDB client process is connected already";

class Host {
public:
    explicit Host(platform::Fd channel) : channel_(std::move(channel)) {}

    // Until the stream ends. A request runs once the client is connected.
    void serve() {
        while (auto frame = read_frame(channel_.get())) {
            auto request = decode_request(frame->body);
            if (!request) {
                answer(frame->id, failure("the MongoDB client process got a malformed request"));
            } else if (auto* connect = std::get_if<Connect>(&*request)) {
                answer(frame->id, encode_answer(open(connect->connection_string)));
            } else if (!client_) {
                answer(frame->id, failure("the MongoDB client process is not connected"));
            } else {
                run_aside(frame->id, std::move(*request));
            }
        }
    }

private:
    static std::string failure(std::string text) {
        return encode_answer(std::expected<void, DbError>(std::unexpected(DbError::driver(std::move(text)))));
    }

    std::expected<void, DbError> open(const std::string& connection_string) {
        if (client_) return std::unexpected(DbError::driver(connected_already));
        auto module = platform::load_module<driver::MongoModule>();
        if (!module) return std::unexpected(DbError::driver("mongo client: " + module.error().message()));
        auto client = (*module)->connect(connection_string);
        if (!client) return std::unexpected(std::move(client.error()));
        module_ = *module;
        client_ = std::move(*client);
        return {};
    }

    // An idle worker takes the request, or a new one starts; a worker stays
    // for the next request once it answered (a thread start costs more than
    // a small command).
    void run_aside(std::uint64_t id, Request request) {
        std::lock_guard lock(jobs_mutex_);
        jobs_.push_back({id, std::move(request)});
        if (idle_ >= jobs_.size()) {
            job_added_.notify_one();
            return;
        }
        try {
            std::thread([this] { work(); }).detach();
        } catch (const std::system_error& error) {
            const std::string lead(lead_of(jobs_.back().request));
            jobs_.pop_back();
            answer(id, failure(lead + "the MongoDB client process cannot start a thread: " + error.what()));
        }
    }

    [[noreturn]] void work() {
        std::unique_lock lock(jobs_mutex_);
        for (;;) {
            ++idle_;
            job_added_.wait(lock, [this] { return !jobs_.empty(); });
            --idle_;
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            answer(job.id, run(job.request), lead_of(job.request));
            lock.lock();
        }
    }

    std::string run(const Request& request) {
        driver::MongoClient& client = *client_;
        return std::visit(
            util::Overloaded{
                [](const Connect&) { return failure(connected_already); },
                [&](const ServerVersion&) { return encode_answer(client.server_version()); },
                [&](const RunAdminCommand& r) { return encode_answer(client.run_admin_command(r.command_json)); },
                [&](const FindDocuments& r) {
            return encode_answer(client.find_documents(r.database, r.collection, r.skip, r.limit));
                },
                [&](const CountDocuments& r) {
            return encode_answer(client.count_documents(r.database, r.collection));
            },
            [&](const DatabaseNames&) { return encode_answer(client.database_names()); },
            [&](const CollectionNames& r) { return encode_answer(client.collection_names(r.database)); },
            [&](const UpdateOne& r) {
            return encode_answer(client.update_one(r.database, r.collection, *r.filter.get(), *r.update.get()));
            },
            [&](const Aggregate& r) {
            return encode_answer(client.aggregate(r.database, r.collection, *r.pipeline.get(), r.limit));
        },
            [&](const ExecuteShell& r) {
            return encode_answer(module_->execute_shell(client, r.database, r.command, {}));
            }, [&](const ReadSchema&) { return encode_answer(module_->read_schema(client)); },
            }, request);
    }

    // A server that is gone ends this process.
    void answer(std::uint64_t id, const std::string& body, std::string_view lead = {}) {
        std::lock_guard lock(write_mutex_);
        const bool sent = body.size() <= max_frame_body
                              ? write_frame(channel_.get(), id, body)
                              : write_frame(channel_.get(), id,
                                            failure(std::string(lead) + "the answer is too large to pass on"));
        if (!sent) std::_Exit(0);
    }

    struct Job {
        std::uint64_t id;
        Request request;
    };

    platform::Fd channel_;
    std::mutex write_mutex_;
    std::mutex jobs_mutex_;
    std::condition_variable job_added_;
    std::deque<Job> jobs_;  // guarded by jobs_mutex_
    std::size_t idle_ = 0;  // workers waiting for a job; guarded by jobs_mutex_
    const driver::MongoModule* module_ = nullptr;
    std::shared_ptr<driver::MongoClient> client_;
};

}  // namespace

}  // namespace kestrova::db::mongo_process

int main() {
    using namespace kestrova;
    logging::install();
    platform::ignore_broken_pipe_signal();
    // The socket moves off standard output, which then shows on standard error
    // with the log: nothing a library prints can garble a frame.
    const int channel = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (channel < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;
    db::mongo_process::Host host{platform::Fd(channel)};
    host.serve();
    // Workers, some still running a request, end with the process.
    std::_Exit(0);
}
