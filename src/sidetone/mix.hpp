// The rules by which the capture side feeds the sidetone buffer and the
// playback side mixes it, as plain functions over the buffer (both on the one
// thread that owns it).
#pragma once

#include <span>

#include "call_privacy/control.hpp"
#include "sidetone/monitor.hpp"

namespace sidetone {

// x + min(level, 30) / 100 * m, clamped to -1.0 ... 1.0.
float mix_sample(float x, float m, unsigned level_percent);

// Capture side, once per frame. `word` is the control word the frame was
// judged under; `last_word` is the thread's own memory of it. A change of the
// word empties the buffer; the frame is fed only while sidetone is on and the
// call (by a fresh read, `muted_now`) is not muted, else the buffer is emptied.
void feed(Buffer& buffer, call_privacy::Word& last_word, call_privacy::Word word,
          std::span<const float> frame, unsigned level_percent, bool muted_now);

// Playback side, once per sample list. A change of `word` since `last_word`
// empties the buffer. Then for each sample, `state()` is read afresh (the
// level can change, the call can be muted mid-list) and returns
// {level_percent, muted}: with sidetone on and not muted the oldest buffered
// sample is mixed in; otherwise the buffer is emptied and x stays as it is.
template <class SampleState>
void mix(Buffer& buffer, call_privacy::Word& last_word, call_privacy::Word word,
         std::span<float> samples, SampleState&& state) {
  if (word != last_word) {
    buffer.clear();
    last_word = word;
  }
  for (float& x : samples) {
    const auto [level, muted] = state();
    if (level != 0 && !muted) {
      x = mix_sample(x, buffer.take_oldest(), level);
    } else {
      buffer.clear();
    }
  }
}

}  // namespace sidetone
