// What the canceller's filter is kept from learning: a steady near sound is
// predicted a block ahead, speech is not, and neither is a steady sound that
// the reference carries too (its echo is the filter's to learn).
#include "voice_audio/echo/steady_sounds.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "support/speech_like.hpp"

namespace voice_audio::echo {
namespace {

constexpr std::size_t rate = 16000;
constexpr std::size_t block = SteadySounds::block;

std::vector<float> tone(std::size_t n, double hz, double amplitude) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
  return v;
}

// 16 kHz speech-like noise from the 48 kHz test voice, every third sample.
std::vector<float> speech(std::size_t n, std::uint32_t seed) {
  const auto wide = test_support::speech_like(3 * n, -15, seed);
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = wide[3 * i];
  return v;
}

TEST(SteadySoundsTest, WhatIsPredicted) {
  const std::size_t n = 4 * rate;
  const std::vector<float> silence(n, 0.0f);
  struct Case {
    const char* name;
    std::vector<float> microphone, reference;
    double most_db;   // the prediction's error against the microphone, from second 2 on
    double least_db;  // ... at least
  };
  const Case cases[] = {
      // Near its full level: the error is what it missed.
      {"a steady tone alone is predicted", tone(n, 880, 0.5), silence, -200, -30},
      {"speech is not: predicting nothing leaves it whole", speech(n, 3), silence, -1, 200},
      {"a tone the reference carries too is left to the filter", tone(n, 880, 0.25), tone(n, 880, 0.5), -1, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SteadySounds steady;
    double error = 0, power = 0;
    for (std::size_t at = 0; at + block <= n; at += block) {
      std::array<float, block> predicted;
      steady.predict(predicted);
      const std::span<const float, block> microphone(c.microphone.data() + at, block);
      if (at >= 2 * rate) {
        for (std::size_t i = 0; i < block; ++i) {
          error += std::pow(microphone[i] - predicted[i], 2);
          power += std::pow(microphone[i], 2);
        }
      }
      // No echo is cancelled here: the output is the microphone.
      steady.observe(microphone, microphone, std::span<const float, block>(c.reference.data() + at, block));
    }
    const double error_db = 10 * std::log10(error / power);
    EXPECT_GE(error_db, c.most_db);
    EXPECT_LE(error_db, c.least_db);
  }
}

TEST(SteadySoundsTest, AfterAResetNothingIsPredicted) {
  SteadySounds steady;
  const auto t = tone(rate, 440, 0.5);
  for (std::size_t at = 0; at + block <= t.size(); at += block) {
    std::array<float, block> ignored;
    steady.predict(ignored);
    const std::span<const float, block> b(t.data() + at, block);
    steady.observe(b, b, std::span<const float, block>(std::vector<float>(block).data(), block));
  }
  steady.reset();
  std::array<float, block> predicted;
  steady.predict(predicted);
  for (float s : predicted) ASSERT_EQ(s, 0.0f);
}

}  // namespace
}  // namespace voice_audio::echo
