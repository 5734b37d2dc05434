// One 20 ms frame of microphone audio on its way from the capture thread to
// the send task, stamped with the control word it was read under.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "call_privacy/control.hpp"

namespace call_privacy {

// 20 ms at 48 kHz, one channel.
inline constexpr std::size_t frame_samples = 960;

struct CapturedFrame {
  std::vector<float> samples;  // frame_samples of them, -1.0 ... 1.0
  Word stamp = 0;
};

// The silencing rule, applied where a frame is decoded and again right before
// it is encoded: with `now` the word read at that moment, a frame is silenced
// if the word moved on since its stamp, or the call is muted or over.
inline constexpr bool must_silence(Word stamp, Word now) {
  return now != stamp || is_muted(now) || is_stopped(now);
}

// Replaces every sample by 0.0 when must_silence(stamp, now); true if it did.
inline bool apply_silencing(std::span<float> samples, Word stamp, Word now) {
  if (!must_silence(stamp, now)) return false;
  for (float& s : samples) s = 0.0f;
  return true;
}

inline bool apply_silencing(CapturedFrame& frame, Word now) {
  return apply_silencing(frame.samples, frame.stamp, now);
}

}  // namespace call_privacy
