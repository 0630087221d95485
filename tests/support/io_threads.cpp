#include "support/io_threads.hpp"

#include "support/eventually.hpp"
#include "util/blocking_pool.hpp"

namespace kestrova::test {

IoThreads::IoThreads(std::size_t threads) : work_(context_.get_executor()) {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
}

IoThreads::~IoThreads() {
    // Blocking-pool jobs a test started may still use what the test made
    // before this context (folders, fixtures); they end first.
    auto& pool = util::BlockingPool::shared();
    eventually([&] { return pool.idle_count() == pool.thread_count(); }, std::chrono::seconds(10));
    work_.reset();
    context_.stop();
    for (auto& thread : threads_) thread.join();
}

}  // namespace kestrova::test
