/*
 * Keeps samples in a ring: the live ones are the size_ slots from head_ on, wrapping at the end.
 */
#include "sidetone/monitor.hpp"

namespace sidetone {

void Buffer::append(std::span<const float> samples) {
  // Only the newest capacity_samples can survive.
  if (samples.size() >= capacity_samples) {
    samples = samples.last(capacity_samples);
    clear();
  }
  for (float s : samples) {
    // When full with head_ at 959, head_ wraps to 0 and slot 959 takes the new sample.
    if (size_ == capacity_samples) {
      head_ = (head_ + 1) % capacity_samples;
      --size_;
    }
    ring_[(head_ + size_) % capacity_samples] = s;
    ++size_;
  }
}

float Buffer::take_oldest() {
  if (size_ == 0) return 0.0f;
  const float s = ring_[head_];
  head_ = (head_ + 1) % capacity_samples;
  --size_;
  return s;
}

}  // namespace sidetone
