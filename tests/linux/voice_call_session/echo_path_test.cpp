// A call to a laptop without a headset: Bob's speaker comes back into his
// microphone 40 ms later at half the level, beside his own steady tone,
// while Ann talks (a speech-like voice). His back end's canceller must keep
// Ann from hearing herself, without eating Bob's tone; Ann's, with no echo
// path at all (a headset), must leave her voice as it was.
#include <gtest/gtest.h>

#include <cstdio>

#include "call_checks.hpp"
#include "support/speech_like.hpp"
#include "support/temp_dir.hpp"
#include "support/tone_feeder.hpp"
#include "support/wav_file.hpp"

namespace call_test {
namespace {

constexpr double bob_hz = 880;
// Ann's voice, and the stretch of it that is measured: after three seconds
// in which Bob's canceller learns his room.
constexpr int voice_seconds = 14;
constexpr int converge_seconds = 3;
constexpr int measured_seconds = 8;

class EchoPath : public TwoDevices {
 protected:
  // Ann's microphone carries nothing until the test plays her voice into it.
  test_support::DeviceAudio ann_audio() const override { return {}; }
  test_support::DeviceAudio bob_audio() const override {
    return {.tone_hz = bob_hz, .echo_path_seconds = 0.040, .echo_path_gain = 0.5};
  }
};

// Ann's voice without Bob's tone: the telephone band, less the tone's own
// few hertz.
double voice_band_db(test_support::SinkRecorder& speaker, std::size_t from, int seconds) {
  EXPECT_TRUE(speaker.wait_for_samples(from + seconds * second, 60s));
  return test_support::band_level_db(speaker.samples(from, seconds * second), 300, 3400, bob_hz, 20);
}

double tone_db(test_support::SinkRecorder& speaker, std::size_t from, int seconds) {
  EXPECT_TRUE(speaker.wait_for_samples(from + seconds * second, 60s));
  return test_support::band_level_db(speaker.samples(from, seconds * second), bob_hz - 10, bob_hz + 10);
}

TEST_F(EchoPath, AnnDoesNotHearHerselfAndBobsToneStays) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // Bob's tone while Ann is silent: what double talk must not eat.
  const std::size_t quiet_from = ann_->speaker().size() + second;
  const double tone_alone = tone_db(ann_->speaker(), quiet_from, 3);

  test_support::TempDir dir;
  const auto voice = test_support::speech_like(voice_seconds * second, -15, 23);
  std::vector<std::int16_t> pcm(voice.size());
  for (std::size_t i = 0; i < voice.size(); ++i) pcm[i] = static_cast<std::int16_t>(voice[i] * 32767);
  ASSERT_TRUE(test_support::write_wav(dir.path() / "ann.wav", pcm, second));
  const std::size_t ann_from = ann_->speaker().size() + converge_seconds * second;
  const std::size_t bob_from = bob_->speaker().size() + converge_seconds * second;
  test_support::ToneFeeder talk(ann_->runtime_dir(), CallDevice::microphone_feed, dir.path() / "ann.wav");
  ASSERT_EQ(talk.failure(), "");

  const double at_bob = voice_band_db(bob_->speaker(), bob_from, measured_seconds);
  const double back_at_ann = voice_band_db(ann_->speaker(), ann_from, measured_seconds);
  const double tone_in_double_talk = tone_db(ann_->speaker(), ann_from, measured_seconds);
  const double as_played = test_support::band_level_db(
      std::span(voice).subspan(converge_seconds * second, measured_seconds * second), 300, 3400, bob_hz, 20);
  std::printf("Ann's voice played %.1f dB, at Bob's speaker %.1f dB, coming back to Ann %.1f dB: %.1f dB down; "
              "Bob's tone at Ann's %+.2f dB while she talks\n",
              as_played, at_bob, back_at_ann, at_bob - back_at_ann, tone_in_double_talk - tone_alone);
  EXPECT_GE(at_bob - back_at_ann, 25) << "Ann hears herself";
  EXPECT_NEAR(tone_in_double_talk, tone_alone, 3) << "double talk ate Bob's tone";
  // Opus itself moves the voice by about half a decibel.
  EXPECT_NEAR(at_bob, as_played, 1.5) << "Ann's canceller changed her voice with nothing to cancel";
  // Bob's tone steady under the talk, without new clicks.
  expect_hears(*ann_, *bob_, ann_from, measured_seconds);
}

}  // namespace
}  // namespace call_test
