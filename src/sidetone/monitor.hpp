// The sidetone buffer: the user's own microphone signal, at most 20 ms old, on
// its way to be mixed quietly into the headset. The capture side feeds it and
// the playback side drains it, both on PipeWire's one data thread.
#pragma once

#include <array>
#include <cstddef>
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


}  // namespace sidetone
