#pragma once

// Precompiled once with the support library and shared by every test program:
// the library's set plus the test frameworks, the Asio parts most tests use and
// the JSON library's instances that the support library compiles once.
#include "precompiled.hpp"

#include "support/json_instances.hpp"

#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
