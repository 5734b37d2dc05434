#include "voice_audio/engine/samples.hpp"

#include <algorithm>
#include <cmath>

namespace voice_audio {

std::int16_t float_to_sample(float x) {
  // A NaN (never expected from the decoder) becomes silence rather than an
  // undefined conversion.
  if (std::isnan(x)) return 0;
  return static_cast<std::int16_t>(std::clamp(std::clamp(x, -1.0f, 1.0f) * 32767.0f, -32768.0f, 32767.0f));
}

std::vector<float> bytes_to_floats(std::span<const std::uint8_t> bytes) {
  std::vector<float> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i]) |
                                             static_cast<std::uint16_t>(bytes[2 * i + 1]) << 8);
    samples[i] = sample_to_float(v);
  }
  return samples;
}


}  // namespace voice_audio
