#include "support/io_threads.hpp"

namespace kestrova::test {

IoThreads::IoThreads(std::size_t threads) : work_(context_.get_executor()) {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
}

IoThreads::~IoThreads() {
    work_.reset();
    context_.stop();
    for (auto& thread : threads_) thread.join();
}

}  // namespace kestrova::test
