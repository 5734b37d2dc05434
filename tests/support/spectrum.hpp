// What a recorded stretch of 48 kHz audio is made of, for tests that check
// which tone arrived.
#pragma once

#include <span>

namespace test_support {

// Magnitude of the DFT of 48 kHz `samples` at `hz`, normalised so that a
// whole number of periods of a sine of amplitude A gives about A/2.
double magnitude_at(std::span<const float> samples, double hz);

// The frequency between `low` and `high` (in `step` Hz steps) with the
// largest DFT magnitude.
double dominant_frequency(std::span<const float> samples, double low = 100, double high = 4000,
                          double step = 10);

}  // namespace test_support
