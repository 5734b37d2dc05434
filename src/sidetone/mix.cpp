/*
 * Computes single mixed samples for playback, and fills or empties the shared buffer for capture.
 */
#include "sidetone/mix.hpp"

#include <algorithm>

namespace sidetone {

float mix_sample(float x, float m, unsigned level_percent) {
  const float gain = static_cast<float>(std::min(level_percent, max_level_percent)) / 100.0f;
  // With x 0.9, m 0.5 and level 50, gain is 0.3 and the sum 1.05 becomes 1.0.
  return std::clamp(x + gain * m, -1.0f, 1.0f);
}

void feed(Buffer& buffer, call_privacy::Word& last_word, call_privacy::Word word,
          std::span<const float> frame, unsigned level_percent, bool muted_now) {
  if (word != last_word) {
    buffer.clear();
    last_word = word;
  }
  if (level_percent != 0 && !muted_now) {
    buffer.append(frame);
  } else {
    buffer.clear();
  }
}

}  // namespace sidetone
