// Echo paths as rooms make them, for testing an echo canceller: an impulse
// response at 48 kHz with the devices' delay, a direct path, a few early
// reflections and an exponentially decaying diffuse tail, scaled to a given
// coupling; and the echo a signal makes through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace test_support {

struct Room {
  double coupling_db = -6;  // the response's energy gain: speaker to microphone
  double rt60_s = 0.35;     // the tail's time to decay by 60 dB
  double delay_s = 0.02;    // before the direct path: buffers and converters
  std::uint32_t seed = 1;   // the same seed gives the same reflections and tail
};

// The response, until its tail has decayed by 60 dB.
std::vector<float> room_response(const Room& room);

// `signal` through `response`, as long as `signal` (FFT convolution).
std::vector<float> convolve(std::span<const float> signal, std::span<const float> response);

// 10 log10 of the energy gain of `response`: what a long broadband sound
// loses on the way.
double coupling_db(std::span<const float> response);

}  // namespace test_support
