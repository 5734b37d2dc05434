/*
 * Drives the jitter buffer on an injected clock, with no sleeping and no decoding, and checks what
 * each turn gives. The run helper replays a list of arrivals in 20 ms turns: it inserts what has
 * come by then, asks for one step and tallies the outcome. The pattern tests compare these tallies
 * with the expected sequence numbers and counts. The remaining tests call insert and next by hand
 * where exact times matter, for the start delay and for requests to grow or shrink.
 */
#include "voice_call/media/jitter/jitter_buffer.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "arrivals.hpp"

namespace voice_call::jitter {
namespace {

using namespace jitter_test;

// The device's turns over a pattern of arrivals, with no audio: a play is
// taken as it is (no grow or shrink is made).
struct Turns {
  std::vector<std::int64_t> played;  // sequence numbers, as unwrapped from the first
  std::map<StepKind, unsigned> kinds;
  unsigned concealed = 0, duplicates = 0, late = 0;
  unsigned longest_run = 0;
  // Leaves out the fills after the stream's end, which depend only on how long the test runs on.
  unsigned fills_before_last_play = 0;
};

// jitter_test::Arrival is a packet with its time; the bare Arrival in the switch is the buffer's
// verdict on it.
Turns run(const std::vector<jitter_test::Arrival>& arrivals, std::chrono::milliseconds until) {
  JitterBuffer buffer;
  Turns r;
  const std::uint8_t payload[] = {0xf8};
  std::size_t next = 0;
  for (auto turn = 0ms; turn <= until; turn += 20ms) {
    // Takes packets up to and including this turn's time, so one due exactly now can still be
    // played now. The list is read in order: an entry out of time order waits for those before it.
    for (; next < arrivals.size() && arrivals[next].at <= turn; ++next) {
      const auto& a = arrivals[next];
      // Timestamps advance 960 units for each 20 ms packet.
      switch (buffer.insert(a.sequence, a.sequence * 960u, payload, t0 + a.at)) {
        case Arrival::held: break;
        case Arrival::duplicate: ++r.duplicates; break;
        case Arrival::late: ++r.late; break;
      }
    }
    const Step step = buffer.next(t0 + turn);
    ++r.kinds[step.kind];
    r.concealed += step.concealed;
    r.longest_run = std::max(r.longest_run, step.run);
    // The first packet is numbered 2^32 plus its own number.
    if (step.kind == StepKind::play) {
      // Taking 2^32 off gives back the first packet's own number, and later ones count on past the
      // wrap: in a stream from 65530, the packet numbered 0 appears as 65536.
      r.played.push_back(step.packet->sequence - (std::int64_t{1} << 32));
      r.fills_before_last_play = r.kinds[StepKind::fill];
    }
  }
  return r;
}

// Both ends are included, here and in except.
std::vector<std::int64_t> numbers(std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> out;
  for (std::int64_t i = from; i <= to; ++i) out.push_back(i);
  return out;
}

std::vector<std::int64_t> except(std::vector<std::int64_t> v, std::int64_t from, std::int64_t to) {
  std::erase_if(v, [&](std::int64_t s) { return s >= from && s <= to; });
  return v;
}

TEST(JitterBuffer, PlaysInSequenceOrderAndConcealsOnlyWhatIsMissing) {
  auto with_duplicates = in_order(0, 50);
  // Ten copies, of 0, 5, ... 45. Each is inserted one turn after its original and one turn before
  // that is played, so it counts as a duplicate and not as late.
  for (std::uint16_t s = 0; s < 50; s += 5) with_duplicates.push_back({s, std::chrono::milliseconds(20 * s + 5)});
  std::stable_sort(with_duplicates.begin(), with_duplicates.end(),
                   [](const auto& a, const auto& b) { return a.at < b.at; });
  auto late_one = without(in_order(0, 50), 10, 10);
  // Stays at the end of the list, behind packet 49, so run inserts it in the 980 ms turn, long
  // after its own turn at 240 ms.
  late_one.push_back({10, 600ms});
  // Each three reversed: 2, 1, 0, 5, 4, 3, ... one every 20 ms.
  std::vector<jitter_test::Arrival> reordered;
  // Packet 0 comes third, at 40 ms, just in time for the first play. 48 packets make sixteen whole
  // groups, so no number is missing.
  for (std::uint16_t i = 0; i < 48; ++i)
    reordered.push_back({static_cast<std::uint16_t>(3 * (i / 3) + 2 - i % 3), std::chrono::milliseconds(20 * i)});

  auto far_behind = in_order(0, 20);
  // 32769 past the highest number seen (10, by then) reads as behind it.
  far_behind.push_back({32779, 200ms});
  // Packet 10 also comes at 200 ms; the stable sort keeps it ahead of the stray one. The distance
  // is then 32769, which in 16 bits reads as -32767.
  std::stable_sort(far_behind.begin(), far_behind.end(), [](const auto& a, const auto& b) { return a.at < b.at; });

  const struct {
    const char* name;
    std::vector<jitter_test::Arrival> arrivals;
    std::vector<std::int64_t> played;
    unsigned concealed, duplicates, late;
  } cases[] = {
      {"in order", in_order(0, 50), numbers(0, 49), 0, 0, 0},
      {"reordered by up to three frames: nothing lost", reordered, numbers(0, 47), 0, 0, 0},
      {"duplicates are counted and played once", with_duplicates, numbers(0, 49), 0, 10, 0},
      {"a burst of five lost: five concealed, then on", without(in_order(0, 50), 20, 24),
       except(numbers(0, 49), 20, 24), 5, 0, 0},
      {"across the wrap of the numbering", in_order(65530, 20), numbers(65530, 65549), 0, 0, 0},
      {"a gap across the wrap", without(in_order(65534, 10), 65535, 0), except(numbers(65534, 65543), 65535, 65536),
       2, 0, 0},
      {"half the numbering or more away is behind", far_behind, numbers(0, 19), 0, 0, 1},
      {"a packet after its turn is late, its turn concealed", late_one, except(numbers(0, 49), 10, 10), 1, 0, 1},
      {"a jump of the numbering: ten concealed, not 99",
       {{100, 0ms}, {200, 20ms}, {201, 40ms}, {202, 60ms}}, {100, 200, 201, 202}, 10, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The patterns end by 980 ms, so everything held is played out; the empty turns that follow
    // must not add to the concealed count.
    const Turns r = run(c.arrivals, 2000ms);
    EXPECT_EQ(r.played, c.played);
    EXPECT_EQ(r.concealed, c.concealed);
    EXPECT_EQ(r.duplicates, c.duplicates);
    EXPECT_EQ(r.late, c.late);
  }
}

TEST(JitterBuffer, AnOutageIsFilledThenMatchedToWhatWasLost) {
  // Packets 0-19, nothing for a second (the network dropped 20-69), then on.
  const auto arrivals = without(in_order(0, 100), 20, 69);
  const Turns r = run(arrivals, 2500ms);
  EXPECT_EQ(r.played, except(numbers(0, 99), 20, 69)) << "nothing after the outage is late";
  EXPECT_EQ(r.late, 0u);
  // Packet 19 is played at 420 ms and packet 70 comes at 1400 ms, which leaves 48 turns, 440 to
  // 1380 ms, with nothing held.
  EXPECT_GE(r.kinds.at(StepKind::fill), 45u) << "a second of turns had nothing to play";
  EXPECT_EQ(r.concealed, max_gap_concealment) << "at most ten frames count as concealment";
}

TEST(JitterBuffer, AStreamThatComesLateAsAWholeIsDelayedNotLost) {
  // Every packet from 20 on comes 100 ms later than the ones before it did:
  // the turns in between are filled, and nothing is dropped.
  const auto arrivals = sent(0, 60, [](std::size_t i) { return i >= 20 ? 100ms : 0ms; });
  const Turns r = run(arrivals, 2000ms);
  EXPECT_EQ(r.played, numbers(0, 59));
  EXPECT_EQ(r.late, 0u);
  EXPECT_EQ(r.concealed, 0u);
  // Packet 19 is played at 420 ms and packet 20 comes at 500 ms, so the turns at 440, 460 and 480
  // ms are filled.
  EXPECT_EQ(r.fills_before_last_play, 3u) << "the turns before the first late packet came";
}

TEST(JitterBuffer, StartsOnceTheFirstPacketHasWaitedTheStartDelay) {
  JitterBuffer buffer;
  const std::uint8_t payload[] = {0xf8};
  EXPECT_EQ(buffer.next(t0).kind, StepKind::wait) << "nothing has come";
  ASSERT_EQ(buffer.insert(7, 7 * 960, payload, t0), Arrival::held);
  EXPECT_EQ(buffer.next(t0 + start_delay - 1ms).kind, StepKind::wait);
  const Step step = buffer.next(t0 + start_delay);
  ASSERT_EQ(step.kind, StepKind::play);
  EXPECT_EQ(step.packet->payload().size(), 1u);
  EXPECT_EQ(buffer.insert(7, 7 * 960, payload, t0 + 41ms), Arrival::late) << "already played";
  // Packet 6 was never seen, but playing has already passed its place, so it is refused like the
  // one played.
  EXPECT_EQ(buffer.insert(6, 6 * 960, payload, t0 + 41ms), Arrival::late) << "before the first played";
}

TEST(JitterBuffer, AsksToGrowBelowTheTargetAndToShrinkAboveIt) {
  const std::uint8_t payload[] = {0xf8};
  {
    SCOPED_TRACE("steady 20 ms over a 20 ms target: a shrink is asked for");
    // A second of packets without jitter, each played 40 ms after it came.
    JitterBuffer buffer;
    (void)buffer.insert(0, 0, payload, t0);
    // Packet s goes in 20 ms before the turn that plays packet s - 1. At s = 1 that turn is at 40
    // ms, when packet 0 has waited the start delay.
    std::uint16_t s = 1;
    for (; s <= 60; ++s) {
      (void)buffer.insert(s, s * 960u, payload, t0 + s * 20ms);
      ASSERT_EQ(buffer.next(t0 + s * 20ms + 20ms).kind, StepKind::play);
    }
    EXPECT_EQ(buffer.target(), floor_delay);
    (void)buffer.insert(s, s * 960u, payload, t0 + s * 20ms);
    const Step step = buffer.next(t0 + s * 20ms + 20ms);
    ASSERT_EQ(step.kind, StepKind::play);
    EXPECT_EQ(step.delay, 40ms);
    // The 40 ms delay is over 20 + 15 = 35 ms. The loop above never called adjusted, so no earlier
    // shrink holds this one back.
    EXPECT_EQ(step.adjust, Adjust::shrink) << "more than 15 ms over";
    ASSERT_NE(step.following, nullptr) << "the packet after it had come";
  }
  {
    SCOPED_TRACE("far behind its packets: shrink, with the next packet at hand");
    JitterBuffer buffer;
    for (std::uint16_t s = 0; s < 30; ++s) (void)buffer.insert(s, s * 960u, payload, t0 + s * 20ms);
    const Step s = buffer.next(t0 + 1200ms);
    ASSERT_EQ(s.kind, StepKind::play);
    EXPECT_EQ(s.adjust, Adjust::shrink);
    ASSERT_NE(s.following, nullptr);
    // Which packet is played first is left open; the checks below are relative to it.
    const std::int64_t played = s.packet->sequence;
    EXPECT_EQ(s.following->sequence, played + 1);
    // Stands in for a device that made the shrink: it uses up the following packet as well, then
    // reports the change and its time. Without the first call the next step could not be two
    // numbers on; the second starts the spacing checked below.
    buffer.take_following();
    buffer.adjusted(t0 + 1200ms, Adjust::shrink);
    const Step after = buffer.next(t0 + 1220ms);
    ASSERT_EQ(after.kind, StepKind::play);
    EXPECT_EQ(after.packet->sequence, played + 2) << "the following one was played";
    EXPECT_EQ(after.adjust, Adjust::none) << "shrinks are spaced out";
  }
  {
    SCOPED_TRACE("played early against its target: grow");
    JitterBuffer buffer;
    (void)buffer.insert(0, 0, payload, t0);
    // The times are plain values and need not rise from call to call: after this turn at 40 ms,
    // packet 1 is inserted as of 20 ms and asked for at 30 ms.
    ASSERT_EQ(buffer.next(t0 + 40ms).kind, StepKind::play);
    (void)buffer.insert(1, 960, payload, t0 + 20ms);
    // Played 10 ms after it came, 30 ms under the start delay.
    const Step s = buffer.next(t0 + 30ms);
    ASSERT_EQ(s.kind, StepKind::play);
    // Two packets are too few to lower the target from the start delay, so a 10 ms delay is well
    // short of it.
    EXPECT_EQ(s.adjust, Adjust::grow);
  }
}

TEST(JitterBuffer, ANamedStepOrArrivalPrints) {
  EXPECT_EQ(step_name(StepKind::conceal), "conceal");
  EXPECT_EQ(arrival_name(Arrival::late), "late");
}

}  // namespace
}  // namespace voice_call::jitter
