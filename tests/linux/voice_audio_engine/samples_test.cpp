/*
 * Checks the conversions between 16-bit device samples and floats, and from raw bytes to floats.
 * Floats are scaled by 32767 on the way out and samples divided by 32768 on the way in, so a round
 * trip is not exact: 16384 becomes 0.5, which goes back as 16383.
 */
#include "voice_audio/engine/samples.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace voice_audio {
namespace {

// What the playback device is given for a received sample.
TEST(Samples, FloatToSample) {
  struct Case {
    float x;
    std::int16_t expected;
  };
  // The product is cut towards zero, so 0.5 * 32767 = 16383.5 gives 16383. Infinities clamp like
  // other values out of range, and NaN gives silence.
  const Case cases[] = {
      {1.5f, 32767},     {-1.5f, -32767},
      {-0.00001f, 0},    {1.0f, 32767},
      {-1.0f, -32767},   {0.5f, 16383},
      {-0.5f, -16383},   {0.0f, 0},
      {0.99999f, 32766}, {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32767},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(float_to_sample(c.x), c.expected);
  }
}

// What a captured device sample becomes.
TEST(Samples, SampleToFloat) {
  struct Case {
    std::int16_t v;
    float expected;
  };
  const Case cases[] = {
      {-32768, -1.0f}, {32767, 32767.0f / 32768.0f}, {16384, 0.5f}, {0, 0.0f}, {-1, -1.0f / 32768.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    // Exact equality works because a 16-bit value divided by a power of two fits a float without
    // rounding.
    EXPECT_EQ(sample_to_float(c.v), c.expected);
  }
}

TEST(Samples, BytesToFloats) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::vector<float> expected;
  };
  // The low byte comes first: 0x00, 0x40 is 0x4000 = 16384, hence 0.5.
  const Case cases[] = {
      {{0x00, 0x80}, {-1.0f}},
      {{0xff, 0x7f}, {32767.0f / 32768.0f}},
      {{0x00, 0x40}, {0.5f}},
      {{0x01, 0x00, 0xff, 0xff}, {1.0f / 32768.0f, -1.0f / 32768.0f}},
      {{0x00, 0x00, 0x7f}, {0.0f}},  // a trailing odd byte is ignored
      {{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(bytes_to_floats(c.bytes), c.expected);
  }
}

}  // namespace
}  // namespace voice_audio
