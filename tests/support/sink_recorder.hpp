// Records what a PipeWire sink plays, from its monitor, with the real
// `pw-record` (48 kHz mono S16_LE to a pipe): running figures, and every
// sample received, for a test that analyses a window of them. It can record
// a source (a microphone) instead. Use inside a PipeWireSession: the one this
// process's XDG_RUNTIME_DIR names, or the one whose runtime directory is given.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
  static constexpr int rate = 48000;

  enum class Capture { sink_monitor, source };

  // Records `node`: a sink's monitor, or a source. `runtime_dir`: the
  // PipeWire session to use; empty: this process's XDG_RUNTIME_DIR.
  explicit SinkRecorder(const std::string& node, const std::filesystem::path& runtime_dir = {},
                        Capture capture = Capture::sink_monitor);
  ~SinkRecorder();
  SinkRecorder(const SinkRecorder&) = delete;
  SinkRecorder& operator=(const SinkRecorder&) = delete;

  // Empty when recording; otherwise why not.
  const std::string& failure() const { return failure_; }
  // Waits until at least `samples` samples arrived (the stream is linked).
  bool wait_for_samples(std::uint64_t samples, std::chrono::milliseconds timeout);
  // What was heard so far; recording goes on.
  Heard heard() const;
  // How many samples arrived so far.
  std::size_t size() const;
  // Samples [from, from + count) scaled to [-1, 1); fewer when fewer arrived.
  std::vector<float> samples(std::size_t from, std::size_t count) const;
  // The same, as received.
  std::vector<std::int16_t> raw_samples(std::size_t from, std::size_t count) const;
  // Stops recording; what was heard. The samples stay readable.
  Heard stop();
  // When sample `index` was in the graph, on the steady clock: the earliest
  // moment that the reads after it allow, counting back from their arrival
  // at the rate (the stream pauses while nothing plays, so only later reads
  // tell). Two recorders with the same buffering can so be compared. None
  // before the sample arrived.
  std::optional<std::chrono::steady_clock::time_point> time_of(std::size_t index) const;

 private:
  void read_all(int fd);

  std::optional<platform::Child> recorder_;
  std::string failure_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  Heard heard_;                        // guarded by lock_
  std::vector<std::int16_t> received_;  // guarded by lock_
  // Each read: how many samples had arrived, and when (guarded by lock_).
  std::vector<std::pair<std::size_t, std::chrono::steady_clock::time_point>> reads_;
  std::thread reader_;
};

}  // namespace test_support
