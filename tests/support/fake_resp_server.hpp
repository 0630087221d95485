#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A Redis stand-in for replies a real server does not give (module types,
// cluster redirections, empty errors): it reads commands in the Redis wire
// form on a loopback port and answers each with the raw reply text given for
// its first word ("TYPE" -> "+ReJSON-RL\r\n"); other commands get "+OK\r\n".
namespace kestrova::test {

class FakeRespServer {
public:
    explicit FakeRespServer(std::map<std::string, std::string> replies);
    ~FakeRespServer();
    FakeRespServer(const FakeRespServer&) = delete;
    FakeRespServer& operator=(const FakeRespServer&) = delete;

    std::uint16_t port() const;
    // Every command received, its arguments joined by blanks.
    std::vector<std::string> commands() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace kestrova::test
