/*
 * Measures one frequency by correlating the samples with a cosine and a sine, and finds the
 * strongest by repeating that at each step of a range, so the work grows with samples times steps.
 */
#include "support/spectrum.hpp"

#include <cmath>
#include <cstddef>
#include <numbers>

namespace test_support {

double magnitude_at(std::span<const float> samples, double hz) {
  double re = 0, im = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / 48000.0;
    re += samples[i] * std::cos(phase);
    im -= samples[i] * std::sin(phase);
  }
  return samples.empty() ? 0 : std::hypot(re, im) / static_cast<double>(samples.size());
}

double dominant_frequency(std::span<const float> samples, double low, double high, double step) {
  // Starting below zero lets the first frequency win even on silence, and among equal magnitudes
  // the lowest frequency stays.
  double best = low, best_magnitude = -1;
  for (double hz = low; hz <= high; hz += step) {
    const double m = magnitude_at(samples, hz);
    if (m > best_magnitude) {
      best_magnitude = m;
      best = hz;
    }
  }
  return best;
}

}  // namespace test_support
