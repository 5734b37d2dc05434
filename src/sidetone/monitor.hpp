// The sidetone path: the user's own microphone signal, at most 20 ms old, mixed
// quietly into the headset. The capture thread feeds the monitor, the playback
// thread drains it; both hold its one mutex for the whole of an update.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <span>

#include "call_privacy/control.hpp"

namespace sidetone {

// 20 ms at 48 kHz: the sidetone delay never exceeds this.
inline constexpr std::size_t capacity_samples = 960;
// The highest level mixed, in percent; anything above counts as this.
inline constexpr unsigned max_level_percent = 30;

// First-in first-out samples, keeping the newest capacity_samples.
class Buffer {
 public:
  // Appends, dropping the oldest samples beyond the capacity.
  void append(std::span<const float> samples);
  // The oldest sample, removed; 0.0 (and nothing removed) when empty.
  float take_oldest();
  void clear() { head_ = size_ = 0; }
  std::size_t size() const { return size_; }

 private:
  std::array<float, capacity_samples> ring_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

class Monitor {
 public:
  // The buffer with the monitor's mutex held until this is destroyed.
  class Locked {
   public:
    explicit Locked(Monitor& monitor) : guard_(monitor.mutex_), buffer_(monitor.buffer_) {}
    Buffer& operator*() { return buffer_; }
    Buffer* operator->() { return &buffer_; }

   private:
    std::unique_lock<std::mutex> guard_;
    Buffer& buffer_;
  };

  Monitor() = default;
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  Locked lock() { return Locked(*this); }

 private:
  std::mutex mutex_;
  Buffer buffer_;
};

}  // namespace sidetone
