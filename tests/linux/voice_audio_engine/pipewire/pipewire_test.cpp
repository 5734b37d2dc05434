// The engine with the real arecord and aplay in a private PipeWire session:
// a loopback microphone carries a known tone into the capture queue, and what
// the engine plays is heard on the default sink's monitor.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "call_privacy/control.hpp"
#include "platform/process.hpp"
#include "support/pipewire_session.hpp"
#include "support/sink_recorder.hpp"
#include "support/temp_dir.hpp"
#include "voice_audio/engine/audio.hpp"

namespace voice_audio {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

TEST(RealPipeWire, CapturesStampedFramesFromTheDefaultSource) {
  ASSERT_EQ(std::getenv("QUORBIT_TOOL_DIR"), nullptr) << "these tests use the real tools";
  test_support::PipeWireSession session({.sinks = {{"quorbit-engine-speakers", "Speakers"}},
                                         .microphone_feed = "quorbit-engine-mic"});
  ASSERT_EQ(session.failure(), "");
  // A half-scale 1 kHz tone, longer than the test, played into the microphone.
  test_support::TempDir dir;
  auto made = platform::run_captured({"/usr/bin/sox", "-n", "-r", "48000", "-c", "1", "-b", "16",
                                      (dir / "tone.wav").string(), "synth", "30", "sine", "1000",
                                      "vol", "0.5"});
  ASSERT_TRUE(made.ok() && made->status.success()) << "sox could not make the tone";
  auto feed = platform::Child::spawn(
      {"/usr/bin/pw-play", "--target", "quorbit-engine-mic", (dir / "tone.wav").string()},
      platform::Stream::null, platform::Stream::null, platform::Stream::inherit);
  ASSERT_TRUE(feed.ok()) << feed.message();

  asio::io_context io;
  auto control = call_privacy::Control::create();
  auto audio = Audio::start_controlled({}, control, io.get_executor());
  ASSERT_TRUE(audio.ok()) << audio.message();
  auto receiver = audio->take_capture();
  ASSERT_TRUE(receiver);

  int frames = 0;
  float peak = 0.0f;
  const auto deadline = clock::now() + 20s;
  while (peak < 0.4f && clock::now() < deadline) {
    auto polled = receiver->try_receive();
    ASSERT_FALSE(std::holds_alternative<platform::Closed>(polled)) << audio->error().value_or("");
    auto* frame = std::get_if<call_privacy::CapturedFrame>(&polled);
    if (!frame) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    ++frames;
    EXPECT_EQ(frame->stamp, 0u);
    ASSERT_EQ(frame->samples.size(), 960u);
    for (float s : frame->samples) peak = std::max(peak, std::fabs(s));
  }
  EXPECT_GT(peak, 0.4f) << frames << " frames";
  EXPECT_LT(peak, 0.6f);
  EXPECT_EQ(audio->error(), std::nullopt);
}

TEST(RealPipeWire, PlaysReceivedAudioOnTheDefaultSink) {
  ASSERT_EQ(std::getenv("QUORBIT_TOOL_DIR"), nullptr) << "these tests use the real tools";
  test_support::PipeWireSession session(
      {.sinks = {{"quorbit-engine-speakers", "Speakers"}, {"quorbit-engine-other", "Other"}},
       .sources = {{"quorbit-engine-silent-mic", "Silent Mic"}}});
  ASSERT_EQ(session.failure(), "");
  test_support::SinkRecorder speakers("quorbit-engine-speakers"), other("quorbit-engine-other");
  ASSERT_EQ(speakers.failure(), "");
  ASSERT_TRUE(speakers.wait_for_samples(4800, 10s));
  ASSERT_TRUE(other.wait_for_samples(4800, 10s));

  asio::io_context io;
  auto control = call_privacy::Control::create();
  auto audio = Audio::start_controlled({}, control, io.get_executor());
  ASSERT_TRUE(audio.ok()) << audio.message();
  auto playback = audio->playback();

  // A half-scale 440 Hz tone, handed over like decoded audio: the queue is
  // kept full and the playback tool takes it in real time.
  std::vector<float> block(960);
  std::size_t phase = 0, sent = 0;
  bool pending = false;
  constexpr std::size_t three_seconds = 150;
  const auto deadline = clock::now() + 20s;
  while (sent < three_seconds && clock::now() < deadline) {
    if (!pending) {
      for (float& s : block) {
        s = 0.5f *
            static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * double(phase++) / 48000.0));
      }
      pending = true;
    }
    if (playback.try_send(block)) {
      ++sent;
      pending = false;
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  ASSERT_EQ(sent, three_seconds);
  // Up to 0.9 s may still wait in the queue and the tool's pipe; the rest has
  // been played by now.
  auto heard = speakers.stop();
  EXPECT_GT(heard.peak, 14000);
  EXPECT_LT(heard.peak, 18000);
  EXPECT_GT(heard.loud_samples, 48000u) << "at least one of the three seconds sent";
  EXPECT_LT(other.stop().peak, 100) << "only the default sink plays it";
  EXPECT_EQ(audio->error(), std::nullopt);
}

}  // namespace
}  // namespace voice_audio
