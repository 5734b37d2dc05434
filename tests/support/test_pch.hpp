// The headers nearly every test includes, compiled once for all of them: a
// test file spends more time parsing these than compiling itself.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/json.hpp"
