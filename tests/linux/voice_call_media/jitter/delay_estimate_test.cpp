#include "voice_call/media/jitter/delay_estimate.hpp"

#include <gtest/gtest.h>

#include "arrivals.hpp"

namespace voice_call::jitter {
namespace {

using namespace jitter_test;

// The target after `count` packets, each `late(i)` after its send time.
template <class Late>
Clock::duration target_after(std::size_t count, Late late) {
  DelayEstimate estimate;
  for (std::size_t i = 0; i < count; ++i)
    estimate.on_packet(static_cast<std::int64_t>(i) * 960, t0 + std::chrono::milliseconds(20 * i) + late(i));
  return estimate.target();
}

TEST(DelayEstimate, TargetIsAHighQuantileOfHowLatePacketsCome) {
  const struct {
    const char* name;
    std::size_t count;
    std::function<std::chrono::milliseconds(std::size_t)> late;
    Clock::duration target;
  } cases[] = {
      {"nothing seen yet: the start delay", 0, [](std::size_t) { return 0ms; }, start_delay},
      {"too few to judge: no less than the start delay", 10, [](std::size_t) { return 0ms; }, start_delay},
      {"a clean path: one frame", 100, [](std::size_t) { return 0ms; }, floor_delay},
      {"a constant path delay is not jitter", 100, [](std::size_t) { return 70ms; }, floor_delay},
      // One packet in four 60 ms late: more than 5 %, so it sets the target.
      {"one in four 60 ms late", 150, [](std::size_t i) { return i % 4 == 0 ? 60ms : 0ms; }, 70ms},
      // One in fifty late: under 5 %, those are left to concealment.
      {"one in fifty 60 ms late", 150, [](std::size_t i) { return i % 50 == 0 ? 60ms : 0ms; }, floor_delay},
      {"beyond the ceiling: the ceiling", 150, [](std::size_t i) { return i % 2 ? 500ms : 0ms; }, ceiling_delay},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(target_after(c.count, c.late), c.target);
  }
}

TEST(DelayEstimate, ForgetsJitterOlderThanItsWindow) {
  DelayEstimate estimate;
  std::size_t i = 0;
  auto send = [&](std::chrono::milliseconds late) {
    estimate.on_packet(static_cast<std::int64_t>(i) * 960, t0 + std::chrono::milliseconds(20 * i) + late);
    ++i;
  };
  for (int n = 0; n < 150; ++n) send(n % 2 ? 80ms : 0ms);
  EXPECT_EQ(estimate.target(), 90ms);
  for (std::size_t n = 0; n < delay_window_packets; ++n) send(0ms);
  EXPECT_EQ(estimate.target(), floor_delay);
  // When a packet of timestamp t would have come, at the fastest.
  EXPECT_EQ(estimate.fastest_arrival(0), t0);
}

}  // namespace
}  // namespace voice_call::jitter
