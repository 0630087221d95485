#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/log_lines.hpp"

namespace kestrova::test {

// Takes the messages of the process logger while it lives, every target, as
// far as `filter` (a KESTROVA_LOG value) lets them pass; standard error and
// the default filter come back when it ends.
class LogCapture {
public:
    explicit LogCapture(std::string_view filter = "trace");
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> all() const { return lines_->all(); }
    bool contains(const std::string& text) const { return lines_->contains(text); }
    std::size_t count(const std::string& text) const { return lines_->count(text); }
    // The messages that contain `text`, in order.
    std::vector<std::string> with(const std::string& text) const;

private:
    std::shared_ptr<LogLines> lines_ = std::make_shared<LogLines>();
};

}  // namespace kestrova::test
