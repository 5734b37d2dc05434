// Records the default microphone and measures what it hears, reading without
// ever blocking: the worker's runtime keeps running between the short pauses.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>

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

// A running recording of S16 LE samples, as measure() reads it.
class Recording {
 public:
  virtual ~Recording() = default;  // stops the recording
  // Never waits: the bytes read into `out` (0 when none are waiting), or why
  // the recording failed.
  virtual platform::Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
  // The recording has ended by itself and everything was read.
  virtual bool finished() const = 0;
};

using StartRecording = std::function<platform::Result<std::unique_ptr<Recording>>()>;

// Starts a recording, measures it until it ends, and returns the levels; fails
// when `cancelled` turns true, at `deadline`, on too much audio or when the
// recording fails. The recording is always stopped before this returns.
asio::awaitable<platform::Result<Levels>> measure(
    StartRecording start, std::function<bool()> cancelled,
    std::chrono::steady_clock::duration deadline = capture_deadline);

// measure() of five seconds from the default microphone, cancelled once
// quitting begins.
asio::awaitable<platform::Result<Levels>> run();

}  // namespace microphone_test
