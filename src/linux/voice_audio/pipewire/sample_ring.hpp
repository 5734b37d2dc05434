// A lock-free ring between exactly one producer thread and one consumer
// thread: the only way audio crosses between PipeWire's real-time data thread
// and ours, since neither side may ever wait for the other.
#pragma once

#include <algorithm>
#include <bit>
#include <atomic>
#include <cstddef>
#include <memory>
#include <span>

namespace voice_audio::pipewire {

template <class T>
class SampleRing {
 public:
  // Holds up to `capacity` elements, rounded up to a power of two.
  explicit SampleRing(std::size_t capacity)
      : capacity_(std::bit_ceil(capacity)), data_(std::make_unique<T[]>(capacity_)) {}
  SampleRing(const SampleRing&) = delete;
  SampleRing& operator=(const SampleRing&) = delete;

  std::size_t capacity() const { return capacity_; }

  // Producer: appends as much of `in` as fits; returns how much did.
  std::size_t write(std::span<const T> in) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    const std::size_t n = std::min(in.size(), capacity_ - (head - tail));
    copy_in(head, in.first(n));
    head_.store(head + n, std::memory_order_release);
    return n;
  }

  // Consumer: takes up to out.size() of the oldest elements; returns how many.
  std::size_t read(std::span<T> out) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t head = head_.load(std::memory_order_acquire);
    const std::size_t n = std::min(out.size(), head - tail);
    for (std::size_t i = 0; i < n; ++i) out[i] = data_[(tail + i) & (capacity_ - 1)];
    tail_.store(tail + n, std::memory_order_release);
    return n;
  }

  // Consumer: throws away everything written so far; returns how much.
  std::size_t discard() {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t head = head_.load(std::memory_order_acquire);
    tail_.store(head, std::memory_order_release);
    return head - tail;
  }

  // Elements waiting; exact for the consumer, a lower bound for the producer.
  std::size_t size() const {
    return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire);
  }

 private:
  void copy_in(std::size_t head, std::span<const T> in) {
    for (std::size_t i = 0; i < in.size(); ++i) data_[(head + i) & (capacity_ - 1)] = in[i];
  }

  const std::size_t capacity_;
  std::unique_ptr<T[]> data_;
  // Running counts; each written by one side only. Apart, so the two sides do
  // not share a cache line.
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace voice_audio::pipewire
