#include "support/io_threads.hpp"

#include "support/eventually.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::test {

IoThreads::IoThreads(std::size_t threads) : work_(context_.get_executor()) {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
}

IoThreads::~IoThreads() {
    // A blocking-pool job that has finished still hands its result to this
    // context; let it, or the hand-back would reach a context that is gone.
    auto& pool = util::BlockingPool::shared();
    eventually([&] { return pool.idle_count() == pool.thread_count(); }, std::chrono::seconds(10));
    work_.reset();
    context_.stop();
    for (auto& thread : threads_) thread.join();
}

}  // namespace kestrova::test
