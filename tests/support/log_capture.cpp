/*
 * Redirects the process logger into a LogLines for as long as a LogCapture lives. Sink and capture
 * share the lines, so a sink that outlives the capture still has somewhere to write. The logger is
 * global, so captures should not overlap: the first to end brings back standard error for both.
 */
#include "support/log_capture.hpp"

#include <iostream>
#include <mutex>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "util/logger.hpp"

namespace kestrova::test {
namespace {

class LinesSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit LinesSink(std::shared_ptr<LogLines> lines) : lines_(std::move(lines)) {}

protected:
    // The payload is a view with no closing zero, so its size is needed. base_sink calls this with
    // its mutex held.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines_->add(std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}

private:
    std::shared_ptr<LogLines> lines_;
};

}  // namespace

LogCapture::LogCapture(std::string_view filter) {
    logging::install(logging::LogFilter::parse(filter, std::cerr), std::make_shared<LinesSink>(lines_));
}

LogCapture::~LogCapture() {
    logging::install(logging::LogFilter::parse("", std::cerr), std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
}

std::vector<std::string> LogCapture::with(const std::string& text) const {
    std::vector<std::string> out;
    for (auto& line : all())
        if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
}

}  // namespace kestrova::test
