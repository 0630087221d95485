#include "util/io_context_group.hpp"

#include <pthread.h>

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace kestrova::util {

IoContextGroup::Member::Member() : context(1), work(context.get_executor()) {
    // A timer opens the context's reactor (its epoll and timer descriptors)
    // now: opened on the first connection instead, it could meet the
    // descriptor limit, and fail by throwing out of the accept loop.
    boost::asio::steady_timer opens_reactor(context);
}

IoContextGroup::IoContextGroup(std::size_t count, std::string_view name) {
    count = std::max<std::size_t>(count, 1);
    for (std::size_t i = 0; i < count; ++i) members_.push_back(std::make_unique<Member>());
    for (std::size_t i = 0; i < count; ++i) {
        auto* member = members_[i].get();
        member->thread = std::thread([member] { member->context.run(); });
        auto thread_name = std::string(name) + "-" + std::to_string(i);
        ::pthread_setname_np(member->thread.native_handle(), thread_name.substr(0, 15).c_str());
    }
}

IoContextGroup::~IoContextGroup() {
    stop();
    join();
}

std::vector<boost::asio::any_io_executor> IoContextGroup::executors() const {
    std::vector<boost::asio::any_io_executor> out;
    out.reserve(members_.size());
    for (const auto& m : members_) out.emplace_back(m->context.get_executor());
    return out;
}

void IoContextGroup::stop() {
    for (auto& m : members_) m->context.stop();
}

void IoContextGroup::finish_when_idle() {
    for (auto& m : members_) boost::asio::post(m->context, [member = m.get()] { member->work.reset(); });
}

void IoContextGroup::join() {
    for (auto& m : members_)
        if (m->thread.joinable()) m->thread.join();
}

}  // namespace kestrova::util
