#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace kestrova::test {

// Diagnostic lines a component logs on its own threads, readable from the test thread.
class LogLines {
public:
    void add(const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    std::vector<std::string> all() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& text) const { return count(text) > 0; }
    std::size_t count(const std::string& text) const {
        std::size_t n = 0;
        for (const auto& l : all())
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace kestrova::test
