// A first-in first-out queue of samples with a fixed capacity, for one
// thread: what the canceller keeps between chunks and blocks.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

namespace voice_audio::echo {

template <std::size_t Capacity>
class SampleFifo {
 public:
  std::size_t size() const { return size_; }
  static constexpr std::size_t capacity() { return Capacity; }

  // Appends as much as fits; returns how much did.
  std::size_t push(std::span<const float> in) {
    const std::size_t n = std::min(in.size(), Capacity - size_);
    const std::size_t tail = (head_ + size_) % Capacity;
    const std::size_t first = std::min(n, Capacity - tail);
    std::copy_n(in.begin(), first, data_.begin() + tail);
    std::copy_n(in.begin() + first, n - first, data_.begin());
    size_ += n;
    return n;
  }
  // Puts `count` zeros in front of the oldest sample (as many as fit).
  void push_front_zeros(std::size_t count) {
    count = std::min(count, Capacity - size_);
    for (std::size_t i = 0; i < count; ++i) {
      head_ = (head_ + Capacity - 1) % Capacity;
      data_[head_] = 0.0f;
    }
    size_ += count;
  }
  // The oldest out.size() samples, removed; zeros where there are too few.
  void pop(std::span<float> out) {
    const std::size_t n = std::min(out.size(), size_);
    const std::size_t first = std::min(n, Capacity - head_);
    std::copy_n(data_.begin() + head_, first, out.begin());
    std::copy_n(data_.begin(), n - first, out.begin() + first);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), 0.0f);
    drop(n);
  }
  void drop(std::size_t count) {
    count = std::min(count, size_);
    head_ = (head_ + count) % Capacity;
    size_ -= count;
  }
  // Empty, and every sample it held overwritten.
  void clear() {
    data_.fill(0.0f);
    head_ = size_ = 0;
  }

 private:
  std::array<float, Capacity> data_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace voice_audio::echo
