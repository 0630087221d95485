#include "terminal/output_pump.hpp"

#include <pthread.h>

#include <array>
#include <chrono>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "terminal/output_processor.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::terminal {

namespace {

constexpr std::size_t read_bytes = 16 * 1024;
constexpr std::size_t gather_bytes = 64 * 1024;
constexpr auto flood_gather = std::chrono::milliseconds(2);
// A terminal hands out at most 4 KiB per read; a read well short of that in a
// flood means the program writes slower than the pump reads.
constexpr std::size_t short_read = 3 * 1024;
constexpr auto flood_pause = std::chrono::microseconds(100);
using Clock = std::chrono::steady_clock;

// Names the pool thread after the pump while it runs.
class ThreadName {
public:
    explicit ThreadName(const char* name) {
        if (::pthread_getname_np(::pthread_self(), previous_.data(), previous_.size()) != 0) previous_[0] = '\0';
        ::pthread_setname_np(::pthread_self(), name);
    }
    ~ThreadName() { ::pthread_setname_np(::pthread_self(), previous_.data()); }

private:
    std::array<char, 16> previous_{};
};

void pump(PumpSetup& setup) {
    ThreadName name("terminal-pump");
    OutputProcessor processor(setup.ready, setup.pending_image);
    // Reads of a batch go one after another into this buffer; the batch is then processed once.
    std::vector<char> buffer(gather_bytes + read_bytes);
    auto space_after = [&](std::size_t filled) { return std::span(buffer).subspan(filled, read_bytes); };
    Clock::time_point last_output{};
    for (;;) {
        std::size_t filled = setup.reader.read(space_after(0));
        if (filled == 0) break;
        // Reads already waiting join one batch; in a flood (output came
        // moments ago) reads are gathered a moment longer. Clients' relays then
        // see few large events instead of one per read, while a keystroke's
        // echo after a quiet spell still goes out at once.
        auto now = Clock::now();
        bool flood = now - last_output < flood_gather;
        auto gather_until = now + flood_gather;
        for (std::size_t n = filled; filled < gather_bytes; filled += n) {
            // Most of a flood's cost is per read: a short pause lets the
            // output gather, so it is taken in fewer, fuller reads.
            if (flood && n < short_read) std::this_thread::sleep_for(flood_pause);
            n = setup.reader.read_ready(space_after(filled));
            if (n == 0 && flood) n = setup.reader.read_until(space_after(filled), gather_until);
            if (n == 0) break;
        }
        std::string_view bytes(buffer.data(), filled);
        setup.scrollback->append(bytes);
        OutputStep step = processor.feed(std::string(bytes));
        if (step.became_ready) setup.output_tx.send({TerminalEvent::Ready{}});
        for (auto& reply : step.replies) setup.writer->post(std::move(reply));
        if (step.cwd) setup.output_tx.send({TerminalEvent::Cwd{std::move(*step.cwd)}});
        if (!step.output.empty()) {
            setup.output_tx.send({TerminalEvent::Output{std::move(step.output)}});
            last_output = Clock::now();
        }
    }
    // The end of the output may come just before the child's end; a released
    // terminal is not waited for, its child ends with its last holder.
    auto code = setup.reader.hung_up() ? setup.child->try_wait() : setup.child->wait_for(setup.exit_code_wait);
    // Recorded first, so a client told of the exit finds the terminal exited.
    setup.record_exit(code.value_or(0));
    setup.output_tx.send({TerminalEvent::Exit{code.value_or(0)}});
}

}  // namespace

void start_output_pump(PumpSetup setup) {
    util::BlockingPool::shared().submit([setup = std::move(setup)]() mutable noexcept {
        try {
            pump(setup);
        } catch (...) {
            // Out of memory: the terminal's output stops; nothing else can be done here.
        }
    });
}

}  // namespace kestrova::terminal
