/*
 * Checks the real transform on whole-period cosines, whose spectrum is known exactly, then sends
 * random samples forward and back, and last tries sizes the constructor must reject.
 */
#include "voice_audio/echo/fft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace voice_audio::echo {
namespace {

TEST(RealFftTest, ASineLandsInItsBinAndTheInverseGivesBackTheSamples) {
  for (std::size_t size : {8u, 64u, 256u}) {
    SCOPED_TRACE("size " + std::to_string(size));
    RealFft fft(size);
    std::vector<std::complex<float>> bins(fft.bins()), scratch(size / 2);
    for (std::size_t k : {std::size_t{0}, std::size_t{1}, size / 4, size / 2}) {
      SCOPED_TRACE("bin " + std::to_string(k));
      std::vector<float> x(size);
      for (std::size_t i = 0; i < size; ++i)
        x[i] = static_cast<float>(std::cos(2 * std::numbers::pi * k * i / size));
      fft.forward(x, bins);
      for (std::size_t b = 0; b < bins.size(); ++b) {
        // A cosine's energy splits between bin k and its mirror, size - k, which the half spectrum
        // omits; bins 0 and size / 2 are their own mirrors. For size 8, k = 1 gives 4 and k = 4
        // gives 8.
        const float want = b != k ? 0.0f : (k == 0 || k == size / 2 ? size : size / 2.0f);
        EXPECT_NEAR(std::abs(bins[b]), want, 1e-3f * size) << "bin " << b;
      }
    }
    std::mt19937 random(1);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> x(size), back(size);
    for (auto& s : x) s = u(random);
    fft.forward(x, bins);
    fft.inverse(bins, back, scratch);
    // The forward bins are unscaled, so the inverse must divide by size.
    for (std::size_t i = 0; i < size; ++i) EXPECT_NEAR(back[i], x[i], 1e-5f) << i;
  }
}

TEST(RealFftTest, SizesThatAreNoPowerOfTwoAreRefused) {
  // 2 is refused too, though a power of two.
  for (std::size_t size : {0u, 2u, 6u, 100u}) EXPECT_THROW(RealFft{size}, std::invalid_argument) << size;
}

}  // namespace
}  // namespace voice_audio::echo
