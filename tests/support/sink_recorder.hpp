// Records what a PipeWire sink plays, from its monitor, with the real
// `pw-record` (48 kHz mono S16_LE to a pipe), keeping only running figures.
// Use inside a PipeWireSession.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/process.hpp"

namespace test_support {

struct Heard {
  std::uint64_t samples = 0;
  int peak = 0;                  // largest |sample|, of 32768
  std::uint64_t loud_samples = 0;  // |sample| >= loud_level
};

class SinkRecorder {
 public:
  static constexpr int loud_level = 1000;

  explicit SinkRecorder(const std::string& sink);
  ~SinkRecorder();
  SinkRecorder(const SinkRecorder&) = delete;
  SinkRecorder& operator=(const SinkRecorder&) = delete;

  // Empty when recording; otherwise why not.
  const std::string& failure() const { return failure_; }
  // Waits until at least `samples` samples arrived (the stream is linked).
  bool wait_for_samples(std::uint64_t samples, std::chrono::milliseconds timeout);
  // Stops recording; what was heard.
  Heard stop();

 private:
  void read_all(int fd);

  std::optional<platform::Child> recorder_;
  std::string failure_;
  std::mutex lock_;
  std::condition_variable changed_;
  Heard heard_;  // guarded by lock_
  std::thread reader_;
};

}  // namespace test_support
