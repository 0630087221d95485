#pragma once

// Precompiled for every library unit: the standard and Asio coroutine headers
// that most units include. Left out on measurement: nlohmann/json (half the
// units do without it, and the template work it starts in each unit is not
// saved by precompiling, so it costs those units more than it saves the rest)
// and our own headers (they saved nothing measurable, and an edit to one would
// rebuild every unit).
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
