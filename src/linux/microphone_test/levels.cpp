/*
 * Gathers peak and sum of squares in one pass, carrying an odd byte from one add call to the next
 * so that chunk boundaries do not matter.
 */
#include "microphone_test/levels.hpp"

#include <cmath>
#include <cstdio>

namespace microphone_test {

namespace {

// Fixed-point, three decimals, no minimum width: 0.25 -> "25.000".
std::string percent(double fraction) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", fraction * 100.0);
  return text;
}

}  // namespace

void Levels::add(const unsigned char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!partial_sample) {
      pending_low = bytes[i];
      partial_sample = true;
      continue;
    }
    partial_sample = false;
    // The low byte comes first: 0x00 then 0x40 gives 0x4000, which is 16384, or 0.5 of full scale.
    // The signed cast maps 0x8000 to -32768, exactly -1.0.
    const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[i] << 8 | pending_low));
    const double x = value / 32768.0;
    ++samples;
    peak = std::max(peak, std::fabs(x));
    sum_squares += x * x;
  }
}

platform::Result<std::string> Levels::report() const {
  if (partial_sample) return platform::error("Microphone returned an incomplete audio sample.");
  // Without samples the division would be zero by zero.
  const double rms = samples == 0 ? 0.0 : std::sqrt(sum_squares / static_cast<double>(samples));
  // The peak alone decides: a largest sample of 32 (0.00098) is silence, 33 (0.00101) is a signal.
  const char* verdict = peak < silence_threshold
                            ? "Silence or very low microphone level. Check mute and Ubuntu input selection."
                            : "Microphone signal detected.";
  return std::string(verdict) + " Peak " + percent(peak) + "%, RMS " + percent(rms) + "%; " +
         std::to_string(samples) + " samples. No audio was saved or sent.";
}

}  // namespace microphone_test
