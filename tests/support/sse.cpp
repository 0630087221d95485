/*
 * Cuts server-sent event text into messages at blank lines and parses the fields of each.
 * sse_messages does this for a finished body, while SseReader does it chunk by chunk on its own
 * thread and pushes each message into the collector that the test waits on. Text after the last
 * blank line is not reported.
 */
#include "support/sse.hpp"

namespace kestrova::test {

namespace {

SseMessage read_message(std::string text) {
    SseMessage message;
    std::string_view rest = text;
    bool first_data = true;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        // For a last line without a newline, npos + 1 would wrap to 0 and the loop would never
        // end, so rest is emptied instead.
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        const auto colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos) continue;  // a comment, or no field
        std::string_view value = line.substr(colon + 1);
        if (value.starts_with(' ')) value.remove_prefix(1);
        const std::string_view field = line.substr(0, colon);
        if (field == "event") message.event = value;
        if (field == "data") {
            // A flag, not data.empty(), so that an empty first data line followed by "b" still
            // gives "\nb".
            if (!first_data) message.data += '\n';
            message.data += value;
            first_data = false;
        }
    }
    message.text = std::move(text);
    return message;
}

}  // namespace

std::vector<SseMessage> sse_messages(std::string_view body) {
    std::vector<SseMessage> messages;
    for (auto end = body.find("\n\n"); end != std::string_view::npos; end = body.find("\n\n")) {
        messages.push_back(read_message(std::string(body.substr(0, end))));
        body.remove_prefix(end + 2);
    }
    return messages;
}

SseReader::SseReader(std::uint16_t port, std::string target) {
    thread_ = std::thread([this, port, target = std::move(target)] {
        HttpClient client(port);
        std::string pending;
        response_ = client.stream({"GET", target, {}, std::nullopt}, [&](const std::string& chunk) {
            pending += chunk;
            // A chunk may end inside a message; the remainder stays in pending until its blank
            // line arrives.
            for (auto end = pending.find("\n\n"); end != std::string::npos; end = pending.find("\n\n")) {
                messages.push(read_message(pending.substr(0, end)));
                pending.erase(0, end + 2);
            }
            return !leave_;
        });
        // Comes after response_ is assigned, so response() can read it once the wait is over.
        messages.finish();
    });
}

SseReader::~SseReader() {
    leave();
    thread_.join();
}

HttpResponse SseReader::response() {
    messages.wait_finished();
    return response_;
}

std::optional<std::size_t> SseReader::wait_for(const std::function<bool(const SseMessage&)>& match, std::size_t from) {
    std::optional<std::size_t> at;
    messages.wait_for([&](const std::vector<SseMessage>& all) {
        for (std::size_t i = from; i < all.size() && !at; ++i)
            if (match(all[i])) at = i;
        return at.has_value();
    });
    return at;
}

}  // namespace kestrova::test
