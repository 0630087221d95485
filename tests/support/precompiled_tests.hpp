#pragma once

// Precompiled once with the support library and shared by every test program:
// the library's set plus the test frameworks and the Asio parts most tests use.
#include "precompiled.hpp"

#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
