#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/pending_image.hpp"

namespace kestrova::terminal {

// Answers the clipboard read requests (OSC 5522) of the program in a terminal
// with the image the user pasted. A listing request (type ".") hands out a
// fresh token when an image waits; an image request must then carry that
// token, and the image is handed out once. Requests are taken out of the
// output; other OSC 5522 sequences pass through unchanged.
class ClipboardResponder {
public:
    explicit ClipboardResponder(std::shared_ptr<PendingImage> image) : image_(std::move(image)) {}

    // `text` without its read requests; the answers to write back to the
    // program are appended to `replies`.
    std::string filter(std::string text, std::vector<std::string>& replies);

private:
    // The answer to one read request; empty when it gets none.
    std::string answer(std::string_view payload);

    std::shared_ptr<PendingImage> image_;
    std::optional<std::string> expected_token_;
};

}  // namespace kestrova::terminal
