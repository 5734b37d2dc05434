/*
 * Pins the conversion between float samples and 16-bit little-endian bytes, one table per
 * direction; encoding scales by 32767 and decoding divides by 32768, so full scale does not
 * round-trip exactly.
 */
#include "voice_audio/engine/samples.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace voice_audio {
namespace {

TEST(Samples, FloatsToBytes) {
  struct Case {
    float x;
    std::int16_t expected;
  };
  // Input is clamped to [-1, 1], scaled and cut toward zero: 0.5 * 32767 = 16383.5 gives 16383,
  // and -0.5 gives -16383. NaN becomes 0.
  const Case cases[] = {
      {1.5f, 32767},     {-1.5f, -32767},
      {-0.00001f, 0},    {1.0f, 32767},
      {-1.0f, -32767},   {0.5f, 16383},
      {-0.5f, -16383},   {0.0f, 0},
      {0.99999f, 32766}, {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    const float in[] = {c.x};
    const auto bytes = floats_to_bytes(in);
    ASSERT_EQ(bytes.size(), 2u);
    // Unsigned, so the shift below yields a plain byte: -32767 is 0x8001, expected as 0x01, 0x80.
    const auto v = static_cast<std::uint16_t>(c.expected);
    EXPECT_EQ(bytes[0], v & 0xff) << "little-endian, low byte first";
    EXPECT_EQ(bytes[1], v >> 8);
  }
}

TEST(Samples, BytesToFloats) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::vector<float> expected;
  };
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
