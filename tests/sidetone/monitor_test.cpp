/*
 * Pins down the sidetone buffer as a bounded first-in, first-out queue of samples. Rising ramps go
 * in and are drained again, so a lost, repeated or reordered sample shows up as a wrong number.
 */
#include "sidetone/monitor.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace sidetone {
namespace {

std::vector<float> ramp(std::size_t n, float start = 1.0f) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = start + static_cast<float>(i);
  return v;
}

std::vector<float> drain(Buffer& b) {
  std::vector<float> out;
  while (b.size() > 0) out.push_back(b.take_oldest());
  return out;
}

TEST(SidetoneBuffer, KeepsTheNewestTwentyMilliseconds) {
  struct Case {
    const char* name;
    std::vector<std::size_t> appends;  // lengths of consecutive ramps
    std::size_t expected_size;
    float expected_oldest;
    float expected_newest;
  };
  // Each append continues the numbering of the previous one.
  const Case cases[] = {
      {"one short frame", {10}, 10, 1, 10},
      {"exactly full", {960}, 960, 1, 960},
      {"one long list keeps its tail", {1000}, 960, 41, 1000},
      {"two frames: the older is pushed out", {960, 960}, 960, 961, 1920},
      {"partial overflow across appends", {900, 100}, 960, 41, 1000},
  };
  // For {900, 100} the ramps hold 1 to 900 and 901 to 1000; the 40 oldest samples drop out,
  // leaving 41 to 1000.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer b;
    float next = 1.0f;
    for (std::size_t n : c.appends) {
      b.append(ramp(n, next));
      next += static_cast<float>(n);
    }
    ASSERT_EQ(b.size(), c.expected_size);
    auto all = drain(b);
    EXPECT_EQ(all.front(), c.expected_oldest);
    EXPECT_EQ(all.back(), c.expected_newest);
    // Exact comparison works because a float holds whole numbers of this size without rounding.
    for (std::size_t i = 1; i < all.size(); ++i) ASSERT_EQ(all[i], all[i - 1] + 1.0f);
  }
}

TEST(SidetoneBuffer, EmptyGivesSilenceAndClearDiscards) {
  Buffer b;
  EXPECT_EQ(b.take_oldest(), 0.0f);
  // Taking from an empty buffer must leave the size at 0, not wrap it below zero.
  EXPECT_EQ(b.size(), 0u);
  b.append(ramp(5));
  b.clear();
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.take_oldest(), 0.0f);
  b.append(ramp(2, 7.0f));
  EXPECT_EQ(b.take_oldest(), 7.0f) << "nothing from before the clear comes back";
}

}  // namespace
}  // namespace sidetone
