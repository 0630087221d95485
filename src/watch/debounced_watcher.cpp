/*
 * Runs a thread that waits on two descriptors: the inotify tree and an eventfd that stop() writes
 * to. Fresh events go into the debouncer, and the settled ones are passed to the handler on this
 * same thread. The tree, debouncer and handler are used by that thread alone once it runs; stop()
 * touches only the eventfd and the thread handle.
 */
#include "watch/debounced_watcher.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>

#include "platform/fd.hpp"
#include "util/os_error.hpp"
#include "watch/debouncer.hpp"

namespace kestrova::watch {

struct DebouncedWatcher::Impl {
    Impl(InotifyTree tree, WatchOptions options, BatchHandler handler, platform::Fd wake_fd, std::filesystem::path root)
        : tree(std::move(tree)),
          options(std::move(options)),
          handler(std::move(handler)),
          wake_fd(std::move(wake_fd)),
          debouncer(this->options.quiet_time, this->options.max_pending, std::move(root)) {}

    void run();

    std::optional<InotifyTree> tree;
    WatchOptions options;
    BatchHandler handler;
    platform::Fd wake_fd;
    // Must stay below `options`: members are initialised in this order, and its initialiser reads
    // this->options.
    Debouncer debouncer;
    std::thread thread;
};

void DebouncedWatcher::Impl::run() {
    using Clock = Debouncer::Clock;
    std::vector<WatchEvent> fresh;
    auto next_check = Clock::now();
    while (true) {
        // With nothing pending, poll waits without a time limit, so an idle watch uses no CPU.
        int timeout = -1;
        if (!debouncer.empty()) {
            // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning with a timeout of 0.
            // A check already due is raised to 0, because a negative timeout would wait for ever.
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_check - Clock::now()).count();
            timeout = static_cast<int>(std::max<long long>(wait, 0));
        }
        pollfd fds[2] = {{tree->fd(), POLLIN, 0}, {wake_fd.get(), POLLIN, 0}};
        int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) break;
        // Looked at before new events are read, so a stop ends the loop at once and pending events
        // are dropped.
        if (fds[1].revents != 0) break;
        auto now = Clock::now();
        if (fds[0].revents & POLLIN) {
            bool was_empty = debouncer.empty();
            tree->read_events(fresh);
            for (auto& event : fresh) debouncer.add(std::move(event), now);
            fresh.clear();
            // Only the first pending event sets the check time. Later ones leave it alone, or a
            // steady stream of events would keep putting the check off.
            if (was_empty) next_check = now + options.check_interval;
        }
        // With the default 75 ms interval and 300 ms quiet time, an event goes out at the first
        // check that finds its paths quiet for 300 ms.
        if (!debouncer.empty() && now >= next_check) {
            auto batch = debouncer.take_ready(now);
            next_check = now + options.check_interval;
            if (!batch.empty()) handler(std::move(batch));
        }
    }
    tree.reset();
}

DebouncedWatcher::DebouncedWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<DebouncedWatcher>, WatchError> DebouncedWatcher::start(const std::filesystem::path& root,
                                                                                     WatchOptions options,
                                                                                     BatchHandler handler) {
    auto tree = InotifyTree::open(root, options.tree);
    if (!tree) return std::unexpected(tree.error());
    platform::Fd wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_fd) return std::unexpected(WatchError{WatchError::Kind::create_failed, util::os_error_text(errno)});
    auto impl = std::make_unique<Impl>(std::move(*tree), std::move(options), std::move(handler), std::move(wake_fd),
                                       root);
    Impl* raw = impl.get();
    // Started last, when all of Impl is built. The raw pointer stays good because moving the
    // unique_ptr does not move Impl.
    impl->thread = std::thread([raw] { raw->run(); });
    ::pthread_setname_np(impl->thread.native_handle(), raw->options.thread_name.substr(0, 15).c_str());
    return std::unique_ptr<DebouncedWatcher>(new DebouncedWatcher(std::move(impl)));
}

void DebouncedWatcher::stop() {
    // A second call finds the thread already joined and does nothing, so the destructor may follow
    // an explicit stop().
    if (!impl_ || !impl_->thread.joinable()) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(impl_->wake_fd.get(), &one, sizeof one);
    // Waits for a running handler to return, so stop() must not be called from the handler: a
    // thread cannot join itself.
    impl_->thread.join();
}

DebouncedWatcher::~DebouncedWatcher() { stop(); }

}  // namespace kestrova::watch
