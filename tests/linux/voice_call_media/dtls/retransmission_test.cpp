/*
 * Pins the handshake timer's arithmetic: how the first wait is derived from the round trip, how
 * later waits grow, and that the time limit leaves room for enough sends.
 */
#include "voice_call/media/dtls/retransmission.hpp"

#include <gtest/gtest.h>

namespace voice_call::dtls {
namespace {

TEST(Retransmission, FirstTimerFollowsTheRoundTripWithinItsBounds) {
  struct Case {
    std::chrono::milliseconds rtt, first;
  };
  // One and a half round trips, held between 50 and 400 ms: 10 gives 15 and is raised to 50, 266
  // gives 399, 300 gives 450 and is cut to 400.
  const Case cases[] = {
      {0ms, 50ms},     {10ms, 50ms},   {40ms, 60ms},    {100ms, 150ms},
      {200ms, 300ms},  {266ms, 399ms}, {300ms, 400ms},  {5000ms, 400ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rtt.count());
    EXPECT_EQ(first_retransmission(c.rtt).count(), c.first.count());
  }
}

TEST(Retransmission, DoublesUpToThreeSeconds) {
  std::chrono::microseconds timer = default_first_retransmission;
  std::vector<long> seen;
  for (int i = 0; i < 7; ++i) {
    timer = next_retransmission(timer);
    seen.push_back(static_cast<long>(timer.count() / 1000));
  }
  EXPECT_EQ(seen, (std::vector<long>{300, 600, 1200, 2400, 3000, 3000, 3000}));
}

TEST(Retransmission, AFlightIsSentSeveralTimesWithinTheTimeLimit) {
  // The slowest first timer still leaves room for several retransmissions.
  std::chrono::microseconds timer = max_first_retransmission;
  // Starting from 400 ms, sends fall at 0, 400, 1200, 2800 and 5800 ms.
  std::chrono::microseconds elapsed = timer;
  int sends = 1;
  while (elapsed < handshake_time_limit) {
    timer = next_retransmission(timer);
    elapsed += timer;
    ++sends;
  }
  EXPECT_GE(sends, 5);
}

}  // namespace
}  // namespace voice_call::dtls
