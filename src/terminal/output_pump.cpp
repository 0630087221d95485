#include "terminal/output_pump.hpp"

#include <pthread.h>

#include <array>

#include "terminal/output_processor.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::terminal {

namespace {

constexpr std::size_t read_bytes = 4096;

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
    OutputProcessor processor(setup.run.ready, setup.run.pending_image);
    std::array<char, read_bytes> buffer;
    for (;;) {
        std::size_t n = setup.reader.read(buffer);
        if (n == 0) break;
        std::string_view bytes(buffer.data(), n);
        setup.run.scrollback->append(bytes);
        OutputStep step = processor.feed(bytes);
        if (step.became_ready) setup.output_tx.send({TerminalEvent::Ready{}});
        for (auto& reply : step.replies) setup.run.writer->post(std::move(reply));
        if (step.cwd) setup.output_tx.send({TerminalEvent::Cwd{std::move(*step.cwd)}});
        if (!step.output.empty()) setup.output_tx.send({TerminalEvent::Output{std::move(step.output)}});
    }
    // The end of the output may come just before the child can be reaped.
    std::int32_t code = setup.run.child->wait_for(setup.exit_code_wait).value_or(0);
    // Recorded first, so a client told of the exit finds the terminal exited.
    setup.record_exit(code);
    setup.output_tx.send({TerminalEvent::Exit{code}});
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
