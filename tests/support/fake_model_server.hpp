#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/test_server.hpp"

// A language-model endpoint for tests: records each request and answers with
// a scripted status and a body written piece by piece (each piece its own
// chunk on the wire), optionally falling silent afterwards.
namespace kestrova::test {

struct FakeModelAnswer {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> pieces;
    // After the pieces, send nothing more until the client goes away.
    bool then_silent = false;
};

struct RecordedModelRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
};

class FakeModelServer {
public:
    FakeModelServer();
    ~FakeModelServer();

    // What every following request gets.
    void answer(FakeModelAnswer answer);
    // "http://127.0.0.1:<port>".
    std::string url() const;
    std::vector<RecordedModelRequest> requests() const;
    // True once a client left a silent answer (waits for it).
    bool wait_client_left();

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<TestServer> server_;
};

// The bodies of the three streaming styles, for an answer made of `pieces`.
std::string openai_stream(const std::vector<std::string>& pieces);
std::string anthropic_stream(const std::vector<std::string>& pieces);
std::string ollama_stream(const std::vector<std::string>& pieces);

}  // namespace kestrova::test
