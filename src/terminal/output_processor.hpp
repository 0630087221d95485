#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/clipboard_responder.hpp"
#include "terminal/pending_image.hpp"
#include "terminal/utf8_stream.hpp"

namespace kestrova::terminal {

// What one read of a terminal's output gives, in the order it is to be sent.
struct OutputStep {
    bool became_ready = false;         // bracketed paste was switched on for the first time
    std::vector<std::string> replies;  // answers to write back into the terminal
    std::optional<std::string> cwd;    // a working folder reported by OSC 7
    std::string output;                // the text for clients
};

// The decoding half of a terminal's output pump: turns raw reads into text,
// notices the bracketed-paste marker, answers clipboard read requests and
// picks up working-folder reports. Sequences cut by a read boundary are still
// found. Used by one pump thread.
class OutputProcessor {
public:
    OutputProcessor(std::shared_ptr<std::atomic<bool>> ready, std::shared_ptr<PendingImage> image)
        : ready_(std::move(ready)), clipboard_(std::move(image)) {}

    OutputStep feed(std::string bytes);

private:
    // Keeps the newest output for working-folder reports; answers a complete one.
    std::optional<std::string> follow_cwd(const std::string& output);
    std::optional<std::string> find_cwd();

    std::shared_ptr<std::atomic<bool>> ready_;
    ClipboardResponder clipboard_;
    Utf8Stream decoder_;
    std::string ready_window_;
    std::string cwd_tail_;
};

}  // namespace kestrova::terminal
