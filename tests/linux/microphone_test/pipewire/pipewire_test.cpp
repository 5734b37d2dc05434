// The microphone and speaker tests in a private PipeWire session, the
// microphone recorded in-process and the tone played with the real pw-play:
// a loopback microphone carries a known tone; the speaker test's tone is
// heard on the default sink's monitor.
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "microphone_test/microphone_test.hpp"
#include "platform/process.hpp"
#include "platform/runtime.hpp"
#include "support/pipewire_session.hpp"
#include "support/sink_recorder.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

void run_step(asio::awaitable<void> step) {
  platform::Runtime runtime(2);
  auto done = asio::co_spawn(runtime.executor(), std::move(step), asio::use_future);
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  done.get();
}

// The level figures of a microphone test's final status; none when it is not
// a success line.
struct Figures {
  double peak_percent, rms_percent;
};
std::optional<Figures> figures(const std::string& status, const std::string& verdict) {
  static const std::regex shape(
      R"((.*) Peak (\d+\.\d{3})%, RMS (\d+\.\d{3})%; 240000 samples\. No audio was saved or sent\.)");
  std::smatch m;
  if (!std::regex_match(status, m, shape) || m[1] != verdict) return std::nullopt;
  return Figures{std::stod(m[2]), std::stod(m[3])};
}

TEST(RealMicrophone, MeasuresAKnownToneFromTheDefaultSource) {
  ASSERT_EQ(std::getenv("QUORBIT_TOOL_DIR"), nullptr) << "these tests use the real pw-play";
  test_support::PipeWireSession session({.sinks = {{"quorbit-test-speakers", "Test Speakers"}},
                                         .microphone_feed = "quorbit-mic-feed"});
  ASSERT_EQ(session.failure(), "");
  // A half-scale 1 kHz tone, longer than the capture, played into the microphone.
  test_support::TempDir dir;
  auto made = platform::run_captured({"/usr/bin/sox", "-n", "-r", "48000", "-c", "1", "-b", "16",
                                      (dir / "tone.wav").string(), "synth", "12", "sine", "1000",
                                      "vol", "0.5"});
  ASSERT_TRUE(made.ok() && made->status.success()) << "sox could not make the tone";
  auto feed = platform::Child::spawn(
      {"/usr/bin/pw-play", "--target", "quorbit-mic-feed", (dir / "tone.wav").string()},
      platform::Stream::null, platform::Stream::null, platform::Stream::inherit);
  ASSERT_TRUE(feed.ok()) << feed.message();

  voice_call::View view;
  run_step(microphone_test::test_microphone(view));
  auto status = view.snapshot().status;
  auto measured = figures(status, "Microphone signal detected.");
  ASSERT_TRUE(measured) << status;
  EXPECT_NEAR(measured->peak_percent, 50.0, 3.0) << status;
  // A sine's RMS is its peak over the square root of two, less any silence
  // before the tone reached the microphone.
  EXPECT_GT(measured->rms_percent, 25.0) << status;
  EXPECT_LT(measured->rms_percent, 36.0) << status;
}

TEST(RealMicrophone, ASilentSourceGivesTheSilenceVerdict) {
  test_support::PipeWireSession session({.sinks = {{"quorbit-test-speakers", "Test Speakers"}},
                                         .sources = {{"quorbit-test-silent-mic", "Silent Mic"}}});
  ASSERT_EQ(session.failure(), "");
  voice_call::View view;
  run_step(microphone_test::test_microphone(view));
  EXPECT_EQ(view.snapshot().status,
            "Silence or very low microphone level. Check mute and Ubuntu input selection. Peak "
            "0.000%, RMS 0.000%; 240000 samples. No audio was saved or sent.");
}

TEST(RealSpeaker, TheToneIsHeardOnTheDefaultOutput) {
  test_support::PipeWireSession session({.sinks = {{"quorbit-test-speakers", "Test Speakers"},
                                                   {"quorbit-test-headset", "Test Headset"}}});
  ASSERT_EQ(session.failure(), "");
  test_support::SinkRecorder speakers("quorbit-test-speakers"), headset("quorbit-test-headset");
  ASSERT_TRUE(speakers.wait_for_samples(4800, 10s));
  ASSERT_TRUE(headset.wait_for_samples(4800, 10s));

  voice_call::View view;
  run_step(microphone_test::test_speaker(view));
  EXPECT_EQ(view.snapshot().status,
            "Playback test ended. Confirm you heard the tone through the selected headset.");
  // The empty selection goes to the player as an empty target, which plays on
  // the default sink.
  auto heard = speakers.stop();
  EXPECT_GT(heard.peak, 8000);
  EXPECT_GT(heard.loud_samples, 4800u);
  EXPECT_LT(headset.stop().peak, 100);
}

}  // namespace
