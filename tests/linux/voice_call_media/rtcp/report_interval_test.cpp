/*
 * Checks that report_interval maps 0 to 1 linearly onto 2500 to 7500 ms.
 */
#include "voice_call/media/rtcp/report_interval.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace voice_call::rtcp {
namespace {

using namespace std::chrono_literals;

TEST(RtcpReportInterval, IsFiveSecondsScaledByHalfToOneAndAHalf) {
  const struct {
    // Values outside the range take the nearer end and NaN counts as 0; 0.9999 gives 7499.5, cut
    // to 7499.
    double random;
    std::chrono::milliseconds interval;
  } cases[] = {
      {0.0, 2500ms}, {0.5, 5000ms}, {0.25, 3750ms}, {0.9999, 7499ms},
      {-3.0, 2500ms}, {7.0, 7500ms}, {std::numeric_limits<double>::quiet_NaN(), 2500ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.random);
    EXPECT_EQ(report_interval(c.random), c.interval);
  }
}

}  // namespace
}  // namespace voice_call::rtcp
