#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace kestrova::terminal {

// An image pasted by the user, waiting for the program in the terminal to ask
// for the clipboard. Each pasted image is handed out at most once. Thread-safe.
class PendingImage {
public:
    void put(std::string bytes) {
        std::lock_guard lock(mutex_);
        image_ = std::move(bytes);
    }
    bool waiting() const {
        std::lock_guard lock(mutex_);
        return image_.has_value();
    }
    std::optional<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(image_, std::nullopt);
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> image_;
};

}  // namespace kestrova::terminal
