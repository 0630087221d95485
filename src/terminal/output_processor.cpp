#include "terminal/output_processor.hpp"

#include <algorithm>

#include "util/utf8.hpp"

namespace kestrova::terminal {

namespace {

constexpr std::string_view bracketed_paste_on = "\x1b[?2004h";
constexpr std::string_view osc7 = "\x1b]7;";
constexpr std::size_t ready_window_max = 16;
constexpr std::size_t ready_window_keep = 8;
constexpr std::size_t cwd_tail_max = 4200;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding that keeps a "%" not followed by two hex digits as it is.
std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// Cuts `text` to its last `keep` bytes, moving the cut forward to a character boundary.
void keep_tail(std::string& text, std::size_t keep) {
    if (text.size() <= keep) return;
    text.erase(0, utf8::char_start_at_or_after(text, text.size() - keep));
}

// Whether a report's start is in `tail`, in `output` or across the two.
bool holds_report_start(std::string_view tail, std::string_view output) {
    if (tail.find(osc7) != std::string_view::npos || output.find(osc7) != std::string_view::npos) return true;
    std::string joint(tail.substr(tail.size() - std::min(tail.size(), osc7.size() - 1)));
    joint += output.substr(0, osc7.size() - 1);
    return joint.find(osc7) != std::string::npos;
}

}  // namespace

OutputStep OutputProcessor::feed(std::string bytes) {
    OutputStep step;
    std::string text = decoder_.decode_owned(std::move(bytes));

    if (!ready_->load()) {
        ready_window_ += text;
        if (ready_window_.find(bracketed_paste_on) != std::string::npos) {
            ready_->store(true);
            step.became_ready = true;
        }
        if (ready_window_.size() > ready_window_max) keep_tail(ready_window_, ready_window_keep);
    }

    step.output = clipboard_.filter(std::move(text), step.replies);
    step.cwd = follow_cwd(step.output);
    return step;
}

std::optional<std::string> OutputProcessor::follow_cwd(const std::string& output) {
    // Without new output the tail is as it was when it was last searched.
    if (output.empty()) return std::nullopt;
    // Long output without a report's start leaves its own end as the tail: it is not copied in whole.
    if (output.size() >= cwd_tail_max && !holds_report_start(cwd_tail_, output)) {
        cwd_tail_.assign(output, utf8::char_start_at_or_after(output, output.size() - cwd_tail_max));
        return std::nullopt;
    }
    cwd_tail_ += output;
    auto cwd = find_cwd();
    if (!cwd) keep_tail(cwd_tail_, cwd_tail_max);
    return cwd;
}

std::optional<std::string> OutputProcessor::find_cwd() {
    auto start = cwd_tail_.find(osc7);
    if (start == std::string::npos) return std::nullopt;
    auto end = cwd_tail_.find("\x1b\\", start);
    if (end == std::string::npos) end = cwd_tail_.find('\a', start);
    if (end == std::string::npos) return std::nullopt;
    std::string_view payload = std::string_view(cwd_tail_).substr(start + osc7.size(), end - start - osc7.size());
    if (!payload.starts_with("file://")) return std::nullopt;
    auto slash = payload.find('/', 7);
    if (slash == std::string_view::npos) return std::nullopt;
    std::string path = percent_decode(payload.substr(slash));
    if (!utf8::is_valid(path)) return std::nullopt;
    cwd_tail_.clear();
    return path;
}

}  // namespace kestrova::terminal
