/*
 * Checks how SequenceTracker judges a packet by its 16-bit distance from the number it expects
 * next. A packet on time or ahead is decoded, with the gap before it concealed up to ten frames;
 * one that is behind is dropped. The packets of a row go through one tracker in arrival order, as
 * a verdict depends on those before it.
 */
#include "voice_call/media/sequence_tracker.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace voice_call {
namespace {

// The argument is the number of missing frames to conceal before this packet.
constexpr SequenceVerdict decode(unsigned conceal = 0) { return {true, conceal}; }
constexpr SequenceVerdict drop{false, 0};

TEST(SequenceTracker, DecidesEachPacketInArrivalOrder) {
  const struct {
    const char* name;
    std::vector<std::uint16_t> arrivals;
    std::vector<SequenceVerdict> verdicts;
  } cases[] = {
      {"first packet, whatever its number", {40000}, {decode()}},
      {"in order", {5, 6, 7}, {decode(), decode(), decode()}},
      {"one missing", {5, 6, 8}, {decode(), decode(), decode(1)}},
      {"duplicate", {5, 6, 6}, {decode(), decode(), drop}},
      {"wrap is consecutive", {65535, 0}, {decode(), decode()}},
      {"gap across the wrap", {65534, 1}, {decode(), decode(2)}},
      {"late", {10, 9}, {decode(), drop}},
      {"late then in order again", {10, 12, 11, 13}, {decode(), decode(1), drop, decode()}},
      {"long jump conceals ten, not 99", {100, 200}, {decode(), decode(10)}},
      {"ten missing conceal ten", {100, 111}, {decode(), decode(10)}},
      // Distances are taken from the expected number (1 after packet 0).
      {"up to 32767 past the expected number is ahead", {0, 32768}, {decode(), decode(10)}},
      {"32768 or more past it is behind", {0, 32769}, {decode(), drop}},
      {"a dropped packet leaves the expectation", {10, 9, 11}, {decode(), drop, decode()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tracker per row, since the first packet sets the expectation: after 100 comes 101, so
    // 111 leaves 111 - 101 = 10 missing.
    SequenceTracker tracker;
    ASSERT_EQ(c.arrivals.size(), c.verdicts.size());
    for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
      SCOPED_TRACE("packet " + std::to_string(c.arrivals[i]));
      EXPECT_EQ(tracker.on_packet(c.arrivals[i]), c.verdicts[i]);
    }
  }
}

TEST(SequenceTracker, ExpectsTheNextNumberModulo65536) {
  SequenceTracker tracker;
  // Empty until a packet has arrived, as the first one may have any number.
  EXPECT_FALSE(tracker.expected());
  (void)tracker.on_packet(65535);
  // 65535 + 1 wraps to 0 in 16 bits.
  EXPECT_EQ(tracker.expected(), 0);
  (void)tracker.on_packet(65534);  // late: nothing changes
  EXPECT_EQ(tracker.expected(), 0);
}

}  // namespace
}  // namespace voice_call
