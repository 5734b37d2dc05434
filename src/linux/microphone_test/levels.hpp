// Running level statistics of a microphone capture, computed on the fly from
// raw signed 16-bit little-endian samples; no sample is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/result.hpp"

namespace microphone_test {

// Below this peak (full scale 1.0) the capture counts as silence.
inline constexpr double silence_threshold = 0.001;

struct Levels {
  std::uint64_t samples = 0;  // complete samples received
  double peak = 0.0;          // largest |sample|, full scale 1.0
  double sum_squares = 0.0;   // of the normalised samples
  bool partial_sample = false;  // a low byte is waiting for its high byte
  std::uint8_t pending_low = 0;

  // Adds bytes as they arrive; a read may end in the middle of a sample.
  void add(const unsigned char* bytes, std::size_t n);

  // The success text ("Microphone signal detected. Peak 25.000%, RMS ...")
  // or, when a byte was left over, the failure text.
  platform::Result<std::string> report() const;
};

}  // namespace microphone_test
