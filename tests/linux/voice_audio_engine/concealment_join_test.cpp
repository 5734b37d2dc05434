#include "voice_audio/engine/concealment_join.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "support/continuity.hpp"

namespace voice_audio {
namespace {

std::vector<float> tone(double hz, std::size_t from, std::size_t n) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * double(from + i) / 48000));
  return out;
}

// Concealment played the tone on past the point where late audio starts: the
// late audio, joined, continues the waveform without a jump, whatever the
// phase it starts at.
TEST(ConcealmentJoin, LateAudioContinuesTheConcealedWaveform) {
  struct Case {
    double hz;
    std::size_t late_from;  // where in the tone's timeline the late audio starts
  };
  const Case cases[] = {{440, 0}, {440, 37}, {880, 1000}, {200, 5}, {1000, 960}, {330, 4321}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hz << " Hz, late audio from " << c.late_from);
    // Two seconds of tone, then a frame of concealment that carries it on.
    std::vector<float> played = tone(c.hz, 0, 96000 + 960);
    const auto guess = tone(c.hz, played.size(), join_lookahead_samples);
    const auto late = tone(c.hz, c.late_from, 96000);
    const auto joined = join_after_concealment(guess, late);
    EXPECT_GE(joined.size(), late.size() - join_lookahead_samples);
    played.insert(played.end(), joined.begin(), joined.end());
    const auto heard = test_support::measure_continuity(played, c.hz);
    EXPECT_EQ(heard.events(), 0u) << "first at sample " << (heard.events() ? heard.event_samples[0] : 0);
  }
}

// Without the join, the same late audio jumps: the test above can fail.
TEST(ConcealmentJoin, PlayingLateAudioAsItCameClicks) {
  std::vector<float> played = tone(440, 0, 96000 + 960);
  const auto late = tone(440, 37, 96000);
  played.insert(played.end(), late.begin(), late.end());
  EXPECT_EQ(test_support::measure_continuity(played, 440).events(), 1u);
}

TEST(ConcealmentJoin, TooLittleToLineUpIsLeftAsItIs) {
  const auto guess = tone(440, 0, join_lookahead_samples);
  const auto short_late = tone(440, 0, join_lookahead_samples + join_fade_samples - 1);
  EXPECT_EQ(join_after_concealment(guess, short_late), short_late);
  const auto late = tone(440, 0, 960);
  EXPECT_EQ(join_after_concealment(std::span(guess).first(join_fade_samples - 1), late), late);
}

}  // namespace
}  // namespace voice_audio
