/*
 * Splices the output of stretch and shrink into a steady tone and counts the continuity events, so
 * a bad join shows up as a click. A control test cuts the same tone carelessly to show that the
 * measure does report one. The last test covers the choice to act or decline: an empty result
 * means the frames were left alone, and the last argument of shrink overrides that.
 */
#include "voice_call/media/jitter/time_scale.hpp"

#include <gtest/gtest.h>

#include "linux/voice_call_media/media_fixtures.hpp"
#include "support/continuity.hpp"
#include "support/speech_like.hpp"

namespace voice_call::jitter {
namespace {

std::span<const float> frame(const std::vector<float>& v, std::size_t i) {
  return std::span(v).subspan(i * frame_samples, frame_samples);
}

// A second of tone, then the changed frames, then the tone goes on from
// where the changed frames end: heard as one tone, without a click.
TEST(TimeScale, ASteadyToneIsStretchedAndShrunkWithoutAClick) {
  for (double hz : {200.0, 440.0, 1000.0, 311.0}) {
    SCOPED_TRACE(testing::Message() << hz << " Hz");
    const auto tone = media_test::tone(hz, 0.5f, 100 * frame_samples);
    {
      SCOPED_TRACE("stretch");
      // Frame 49 only gives the context: it is already in the audio heard, so the result stands in
      // for frame 50 alone and the tone resumes at 51.
      const auto longer = stretch(frame(tone, 49), frame(tone, 50));
      ASSERT_GE(longer.size(), frame_samples + frame_samples - splice_reach_samples);
      ASSERT_LE(longer.size(), 2 * frame_samples + splice_reach_samples);
      std::vector<float> heard(tone.begin(), tone.begin() + 50 * frame_samples);
      heard.insert(heard.end(), longer.begin(), longer.end());
      heard.insert(heard.end(), tone.begin() + 51 * frame_samples, tone.end());
      EXPECT_EQ(test_support::measure_continuity(heard, hz).events(), 0u);
    }
    {
      SCOPED_TRACE("shrink");
      // Here the result replaces both frames, about one frame for two, so the tone resumes at 52.
      const auto shorter = shrink(frame(tone, 50), frame(tone, 51), false);
      ASSERT_GE(shorter.size(), frame_samples - splice_reach_samples);
      ASSERT_LE(shorter.size(), frame_samples + splice_reach_samples);
      std::vector<float> heard(tone.begin(), tone.begin() + 50 * frame_samples);
      heard.insert(heard.end(), shorter.begin(), shorter.end());
      heard.insert(heard.end(), tone.begin() + 52 * frame_samples, tone.end());
      EXPECT_EQ(test_support::measure_continuity(heard, hz).events(), 0u);
    }
  }
}

// Cutting a frame out of the same tone at an arbitrary point clicks: the
// check above can fail.
TEST(TimeScale, DroppingAFrameOfToneClicks) {
  const auto tone = media_test::tone(440, 0.5f, 100 * frame_samples);
  std::vector<float> heard(tone.begin(), tone.begin() + 50 * frame_samples);
  // At 48 kHz a 440 Hz period is about 109.1 samples; dropping 960 + 37 = 997 skips 9.14 periods,
  // a phase jump of some 50 degrees.
  heard.insert(heard.end(), tone.begin() + 51 * frame_samples + 37, tone.end());
  EXPECT_GE(test_support::measure_continuity(heard, 440).events(), 1u);
}

TEST(TimeScale, ChangingSpeechIsLeftAloneQuietAudioIsNot) {
  const auto speech = test_support::speech_like(20 * frame_samples, -20, 7);
  const std::vector<float> hush(2 * frame_samples, 0.001f);
  std::size_t declined = 0;
  // A pair counts only if both functions decline it.
  for (std::size_t i = 0; i + 1 < 20; ++i)
    declined += stretch(frame(speech, i), frame(speech, i + 1)).empty() &&
                shrink(frame(speech, i), frame(speech, i + 1), false).empty();
  EXPECT_GE(declined, 10u) << "of 19 pairs of speech frames";
  EXPECT_EQ(stretch(frame(hush, 0), frame(hush, 1)).size(), 2 * frame_samples);
  EXPECT_EQ(shrink(frame(hush, 0), frame(hush, 1), false).size(), frame_samples);
  EXPECT_FALSE(shrink(frame(speech, 3), frame(speech, 4), true).empty()) << "forced: always";
}

}  // namespace
}  // namespace voice_call::jitter
