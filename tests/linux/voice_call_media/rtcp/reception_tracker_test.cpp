/*
 * Checks the loss, jitter and sender-report fields that ReceptionTracker puts into a report. The
 * tests feed a fresh tracker sequence numbers, RTP timestamps and arrival times through on_packet,
 * then compare report() with values worked out by hand. Arrival times are computed rather than
 * read from a clock, so the speed of the run does not matter. report() also closes a loss
 * interval, so the order of packets and reports is part of what is tested.
 */
#include "voice_call/media/rtcp/reception_tracker.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace voice_call::rtcp {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

constexpr std::uint32_t peer = 0xCAFEBABE;
// Starting 1000 s in keeps the first arrival distinct from a default-constructed time_point.
const clock::time_point t0 = clock::time_point{} + 1000s;

// The highest sequence number carries the wrap count above its low 16 bits, so 1 after one wrap is
// 65536 + 1. The loss is signed because duplicates can push it below zero, and the fraction is in
// 256ths.
struct Expected {
  std::uint32_t extended_highest_seq;
  std::int32_t cumulative_lost;
  std::uint8_t fraction_lost;
};

// Packets 20 ms apart, on time (timestamp +960 each), in the order given.
ReceptionStats after(const std::vector<std::uint16_t>& seqs) {
  ReceptionTracker tracker;
  auto at = t0;
  for (auto seq : seqs) {
    // The timestamp follows seq but the arrival follows the place in the list, so gaps and
    // reordering disturb the jitter; callers compare only the other fields.
    tracker.on_packet(seq, static_cast<std::uint32_t>(seq) * 960u, at);
    at += 20ms;
  }
  return tracker.report(peer, at);
}

// Loss is the span from first to highest number, less the packets received: {10, 11, 13} spans 4
// and has 3, so 1 is lost and 256 / 4 = 64. {5, 6, 6} spans 2 and has 3, giving -1, while the
// fraction stays at 0.
TEST(RtcpReceptionTracker, CountsLossAcrossWrapsDuplicatesAndRestarts) {
  const struct {
    const char* name;
    std::vector<std::uint16_t> seqs;
    Expected expected;
  } cases[] = {
      {"in order", {10, 11, 12, 13}, {13, 0, 0}},
      {"one of four lost", {10, 11, 13}, {13, 1, 64}},
      {"half lost", {1, 3, 5, 7}, {7, 3, 109}},  // 3 of 7: 3 * 256 / 7
      {"across the wrap", {65534, 65535, 0, 1}, {65536 + 1, 0, 0}},
      {"lost across the wrap", {65534, 1}, {65536 + 1, 2, 128}},
      {"a duplicate", {5, 6, 6}, {6, -1, 0}},
      {"reordered", {5, 7, 6, 8}, {8, 0, 0}},
      {"late after the wrap", {65535, 0, 65534}, {65536, -1, 0}},
      {"a jump, believed when a second follows", {10, 11, 5000, 5001, 5002}, {5002, 0, 0}},
      {"one stray jump is ignored", {10, 11, 5000, 12}, {12, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = after(c.seqs);
    EXPECT_EQ(r.ssrc, peer);
    EXPECT_EQ(r.extended_highest_seq, c.expected.extended_highest_seq);
    EXPECT_EQ(r.cumulative_lost, c.expected.cumulative_lost);
    EXPECT_EQ(r.fraction_lost, c.expected.fraction_lost);
  }
}

TEST(RtcpReceptionTracker, FractionLostIsOfTheIntervalSinceTheLastReport) {
  ReceptionTracker tracker;
  auto packet = [&](std::uint16_t seq) { tracker.on_packet(seq, seq * 960u, t0 + seq * 20ms); };
  for (std::uint16_t s : {0, 1, 3}) packet(s);  // 1 of 4 lost
  EXPECT_EQ(tracker.report(peer, t0 + 1s).fraction_lost, 64);
  for (std::uint16_t s : {4, 5, 6, 7}) packet(s);
  // Kept in a variable because a second report() call would start a new, empty interval.
  const auto clean = tracker.report(peer, t0 + 2s);
  EXPECT_EQ(clean.fraction_lost, 0);
  EXPECT_EQ(clean.cumulative_lost, 1);
  for (std::uint16_t s : {10, 11}) packet(s);  // 8, 9 lost: 2 of 4
  const auto again = tracker.report(peer, t0 + 3s);
  EXPECT_EQ(again.fraction_lost, 128);
  EXPECT_EQ(again.cumulative_lost, 3);
  // Nothing expected since: nothing lost, not a division by zero.
  EXPECT_EQ(tracker.report(peer, t0 + 4s).fraction_lost, 0);
}

TEST(RtcpReceptionTracker, JitterFollowsRfc3550AtFortyEightKilohertz) {
  const struct {
    const char* name;
    std::vector<std::chrono::microseconds> lateness;  // of each packet, sent 20 ms apart
    // Whole timestamp ticks with the remainder cut off, so 58.125 reads 58.
    std::uint32_t jitter;
  } cases[] = {
      {"steady", {0us, 0us, 0us, 0us}, 0},
      // 10 ms late is 480 ticks: J = 480/16 = 30, then 30 + (480 - 30)/16 = 58.125.
      {"one late packet", {0us, 10ms, 0us}, 58},
      {"all late by the same", {5ms, 5ms, 5ms, 5ms}, 0},
      {"a steady 1 ms step", {0us, 1ms, 2ms}, 5},  // 48/16 = 3, then 3 + 45/16 = 5.8
      // 3, 5.81, then 5.81 + (24 - 5.81)/16 = 6.95: the integer form rounds
      // its sixteenths as the real-valued one does.
      {"late by turns", {0us, 1ms, 0us, 500us}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReceptionTracker tracker;
    for (std::size_t i = 0; i < c.lateness.size(); ++i)
      tracker.on_packet(static_cast<std::uint16_t>(i), static_cast<std::uint32_t>(i * 960),
                        t0 + i * 20ms + c.lateness[i]);
    EXPECT_EQ(tracker.report(peer, t0 + 1s).jitter, c.jitter);
  }
}

TEST(RtcpReceptionTracker, JitterIgnoresWhereTheSendersTimestampsStart) {
  ReceptionTracker tracker;
  // This is 960 below 2^32, so the second packet's timestamp is exactly 0.
  const std::uint32_t start = 0xFFFFFC40;  // wraps after the first packet
  for (std::uint32_t i = 0; i < 5; ++i) tracker.on_packet(static_cast<std::uint16_t>(i), start + i * 960, t0 + i * 20ms);
  EXPECT_EQ(tracker.report(peer, t0 + 1s).jitter, 0u);
}

TEST(RtcpReceptionTracker, EchoesThePeersLastSenderReport) {
  ReceptionTracker tracker;
  // A report may be asked for before anything has arrived; both sender-report fields are then 0.
  auto none = tracker.report(peer, t0);
  EXPECT_EQ(none.last_sr, 0u);
  EXPECT_EQ(none.delay_since_last_sr, 0u);
  EXPECT_FALSE(tracker.has_packets());
  tracker.on_sender_report(0xE8F1A2B340000000ull, t0);
  const auto r = tracker.report(peer, t0 + 1500ms);
  EXPECT_EQ(r.last_sr, 0xA2B34000u);        // the middle 32 bits
  EXPECT_EQ(r.delay_since_last_sr, 0x18000u);  // 1.5 s in 1/65536 s
  EXPECT_EQ(r.extended_highest_seq, 0u);
}

}  // namespace
}  // namespace voice_call::rtcp
