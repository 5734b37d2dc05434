// Helpers shared by the engine's tests: waiting with deadlines, the
// process-wide sidetone level, and the device's part in the data thread's
// place (the test thread calls the sides' process as PipeWire would).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <span>
#include <thread>
#include <vector>

#include "platform/flags.hpp"
#include "voice_audio/engine/device_sides.hpp"

namespace voice_audio::testing {

using namespace std::chrono_literals;

// Polls `done` every millisecond until it holds or `limit` passes.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Sets the process-wide sidetone level for one test.
class ScopedSidetone {
 public:
  explicit ScopedSidetone(std::uint8_t level) { platform::SIDETONE.store(level); }
  ~ScopedSidetone() { platform::SIDETONE.store(0); }
  ScopedSidetone(const ScopedSidetone&) = delete;
  ScopedSidetone& operator=(const ScopedSidetone&) = delete;
};

// Hands `samples` to a side in graph cycles of `cycle` samples, as the data
// thread would (the last cycle may be shorter).
inline void run_cycles(pipewire::StreamHandler& side, std::span<const std::int16_t> samples,
                       std::size_t cycle = stream_quantum_samples) {
  std::vector<std::int16_t> buffer(cycle);
  for (std::size_t done = 0; done < samples.size(); done += cycle) {
    const std::size_t n = std::min(cycle, samples.size() - done);
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(done), n, buffer.begin());
    side.process(std::span(buffer).first(n));
  }
}

// What the playback device is given over `count` samples of cycles.
inline std::vector<std::int16_t> play(PlaybackSide& side, std::size_t count,
                                      std::size_t cycle = stream_quantum_samples) {
  std::vector<std::int16_t> out(count, 0x5555);  // a value no test plays
  for (std::size_t done = 0; done < count; done += cycle)
    side.process(std::span(out).subspan(done, std::min(cycle, count - done)));
  return out;
}

// A thread whose end can be awaited with a deadline.
class TestThread {
 public:
  TestThread() = default;
  template <class F>
  explicit TestThread(F f) {
    auto done = std::make_shared<std::promise<void>>();
    ended_ = done->get_future();
    thread_ = std::thread([f = std::move(f), done]() mutable {
      f();
      done->set_value();
    });
  }
  TestThread(TestThread&&) = default;
  TestThread& operator=(TestThread&&) = default;
  ~TestThread() { join(); }
  bool ended_within(std::chrono::milliseconds limit = 10s) {
    return ended_.valid() && ended_.wait_for(limit) == std::future_status::ready;
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
  std::future<void> ended_;
};

}  // namespace voice_audio::testing
