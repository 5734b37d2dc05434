// Sample format conversions where audio enters and leaves the program: signed
// 16-bit little-endian at the device streams, floats in -1.0 ... 1.0 inside.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace voice_audio {

// v / 32768 (so -32768 is exactly -1.0).
inline float sample_to_float(std::int16_t v) { return static_cast<float>(v) / 32768.0f; }

// Clamped to -1.0 ... 1.0, scaled by 32767 (not 32768) and truncated toward
// zero: 1.0 -> 32767, -1.0 -> -32767, 0.5 -> 16383; NaN -> 0.
std::int16_t float_to_sample(float x);

// Each byte pair is one sample v, giving v / 32768 (so -32768 is exactly -1.0).
// A trailing odd byte is ignored.
std::vector<float> bytes_to_floats(std::span<const std::uint8_t> bytes);

}  // namespace voice_audio
