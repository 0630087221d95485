#pragma once

// The one include that coroutine code needs: asio's awaitable type and the
// short namespace name used throughout the project.
#include <boost/asio/awaitable.hpp>

namespace kestrova {
namespace asio = boost::asio;
template <typename T>
using Task = asio::awaitable<T>;
}  // namespace kestrova
