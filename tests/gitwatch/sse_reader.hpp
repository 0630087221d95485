#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.hpp"
#include "watch_fixture.hpp"

namespace kestrova::git_watcher::test {

// One git watch stream read on its own thread: every message it gets, as
// written ("data: ..." or the ":" comment).
class SseReader {
public:
    SseReader(std::uint16_t port, std::string target) {
        thread_ = std::thread([this, port, target] {
            kestrova::test::HttpClient client(port);
            std::string pending;
            response_ = client.stream({"GET", target, {}, std::nullopt}, [&](const std::string& chunk) {
                pending += chunk;
                for (auto end = pending.find("\n\n"); end != std::string::npos; end = pending.find("\n\n")) {
                    messages.push(pending.substr(0, end));
                    pending.erase(0, end + 2);
                }
                return !leave_;
            });
            messages.finish();
        });
    }
    ~SseReader() {
        leave();
        thread_.join();
    }
    // The client goes away at the next chunk it reads.
    void leave() { leave_ = true; }
    // What the client got once its stream has ended.
    kestrova::test::HttpResponse response() {
        messages.wait_finished();
        return response_;
    }
    // The index of the first message from `from` on that carries an event of this type.
    std::optional<std::size_t> wait_type(const std::string& type, std::size_t from = 0) {
        std::optional<std::size_t> at;
        messages.wait_for([&](const std::vector<std::string>& all) {
            for (std::size_t i = from; i < all.size() && !at; ++i)
                if (all[i].starts_with("data: ") && is_type(Json::parse(all[i].substr(6)), type)) at = i;
            return at.has_value();
        });
        return at;
    }
    Json data(std::size_t i) { return Json::parse(messages.items().at(i).substr(6)); }

    Collector<std::string> messages;

private:
    std::thread thread_;
    std::atomic<bool> leave_ = false;
    kestrova::test::HttpResponse response_;
};

}  // namespace kestrova::git_watcher::test
