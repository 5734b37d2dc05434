// Runs the capture tool and measures what it records, reading its pipe without
// ever blocking: the worker's runtime keeps running between the short pauses.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "microphone_test/levels.hpp"
#include "platform/result.hpp"

namespace microphone_test {

using namespace std::chrono_literals;

inline constexpr std::uint64_t expected_samples = 240000;  // 5 s at 48 kHz
inline constexpr std::uint64_t sample_ceiling = 480000;    // more aborts the capture
inline constexpr auto capture_deadline = 10s;              // from the start of reading
inline constexpr std::size_t read_buffer_bytes = 8192;
inline constexpr int reads_per_cycle = 16;
inline constexpr auto cycle_pause = 10ms;

// Starts `command` (stdout a pipe), measures its output until it ends, and
// returns the levels; fails when `cancelled` turns true, at `deadline`, on too
// much audio or when the tool fails. The tool is always killed and reaped
// before this returns.
asio::awaitable<platform::Result<Levels>> measure(
    std::vector<std::string> command, std::function<bool()> cancelled,
    std::chrono::steady_clock::duration deadline = capture_deadline);

// measure() of the five-second microphone capture, cancelled once quitting begins.
asio::awaitable<platform::Result<Levels>> run();

}  // namespace microphone_test
