// A call whose one side runs the full local path: fixture capture and
// playback tools in place of arecord and aplay, the audio engine, the media
// tasks and webrtcbin. The other side feeds the tasks directly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "linux/voice_call_media/media_fixtures.hpp"
#include "linux/voice_call_media/peer_harness.hpp"
#include "support/stun_server.hpp"
#include "support/temp_dir.hpp"
#include "voice_audio/engine/audio.hpp"
#include "voice_call/media/receive_task.hpp"

namespace voice_call {
namespace {

using namespace std::chrono_literals;
using media_test::eventually;

// A microphone that hears a 440 Hz tone: 20 ms of S16LE every 20 ms, paced
// like a real device.
const char* capture_tool = R"(#!/usr/bin/env python3
import math, struct, sys, time
out = sys.stdout.buffer
start = time.monotonic()
n = 0
while True:
    delay = start + n * 0.02 - time.monotonic()
    if delay > 0:
        time.sleep(delay)
    out.write(struct.pack("<960h", *[int(16384 * math.sin(2 * math.pi * 440 * (n * 960 + i) / 48000)) for i in range(960)]))
    out.flush()
    n += 1
)";

// A headset that keeps everything it is given.
const char* playback_tool = "#!/bin/sh\nexec cat > \"$QUORBIT_TEST_PLAYED\"\n";

// Reads raw little-endian 16-bit samples as floats from -1 up to just below 1. An odd last byte is
// left out, as can happen while the tool is still writing.
std::vector<float> read_played(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The bytes pass through uint8_t first, since a signed char would spread its sign over the
    // upper bits. 0xff 0x7f gives 0x7fff = 32767, which becomes about 0.99997.
    auto v = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                       static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
    samples[i] = v / 32768.0f;
  }
  return samples;
}

class EngineCallTest : public ::testing::Test {
 protected:
  // Done once for the suite, as the tools are found and told where to write through the process
  // environment. The playback script inherits its output path from there, so both variables must
  // be set before a tool starts.
  static void SetUpTestSuite() {
    tools_ = new test_support::TempDir;
    test_support::write_file(*tools_ / "arecord", capture_tool, 0755);
    test_support::write_file(*tools_ / "aplay", playback_tool, 0755);
    // Before anything reads the build settings.
    ::setenv("QUORBIT_TOOL_DIR", tools_->path().c_str(), 1);
    ::setenv("QUORBIT_TEST_PLAYED", (*tools_ / "played.raw").c_str(), 1);
  }
  static void TearDownTestSuite() { delete tools_; }

  static test_support::TempDir* tools_;
  // Declared before config_, which is built from its host and port.
  test_support::StunServer stun_;
  platform::Runtime runtime_{2};
  PeerConfiguration config_ = make_configuration(stun_.host(), stun_.port());
};

test_support::TempDir* EngineCallTest::tools_ = nullptr;

TEST_F(EngineCallTest, CarriesAudioFromCaptureToTheOtherSideAndBackToPlayback) {
  media_test::TestPeer engine_peer(runtime_, config_), task_peer(runtime_, config_);
  auto negotiated = runtime_.block_on(media_test::negotiate(engine_peer, task_peer));
  ASSERT_TRUE(negotiated) << negotiated.message();
  ASSERT_TRUE(eventually([&] {
    return engine_peer.handler.state() == PeerState::Connected &&
           task_peer.handler.state() == PeerState::Connected;
  }));

  // One control governs the engine and the send task, so a single set_muted or stop reaches both.
  auto control = call_privacy::Control::create();
  auto counts = std::make_shared<CountsCell>();
  auto [errors_tx, errors_rx] = platform::make_channel<std::string>();
  std::optional<voice_audio::Audio> audio;
  {
    auto started = voice_audio::Audio::start_controlled({}, control, runtime_.executor());
    ASSERT_TRUE(started) << started.message();
    audio.emplace(std::move(started.value()));
  }
  // Shared, so that the closures given to the tasks keep these two ends alive even after audio is
  // reset.
  auto capture = std::make_shared<voice_audio::CaptureReceiver>(std::move(*audio->take_capture()));
  auto playback = std::make_shared<voice_audio::PlaybackSender>(audio->playback());
  auto sending = asio::co_spawn(
      runtime_.executor(),
      run_send_task({engine_peer.track, counts, errors_tx, control,
                     [capture] { return capture->receive(); }}),
      asio::use_future);

  // The far side sends 1000 Hz while the microphone hears 440 Hz, so sound that came back to its
  // own side would be noticed.
  media_test::MediaSide far(runtime_, task_peer, 1000);
  far.listen();
  auto track = runtime_.block_on(engine_peer.handler.wait_track(30s));
  ASSERT_NE(track, nullptr);
  auto receiving = asio::co_spawn(
      runtime_.executor(),
      run_receive_task({[playback](std::vector<float> s) { return playback->try_send(std::move(s)); },
                        errors_tx, counts, track}),
      asio::use_future);

  // 100 frames of 960 samples are 96000, or two seconds each way, which leaves room for the
  // one-second windows below.
  ASSERT_TRUE(eventually([&] { return far.counts().received >= 100 && counts->snapshot().received >= 100; }));
  {
    SCOPED_TRACE("the far side hears the microphone");
    // Skips the first 24000 samples, half a second of start-up; about 72000 of 96000 remain, and
    // 48000 are needed.
    auto heard = far.heard(24000);
    ASSERT_GE(heard.size(), 48000u);
    heard.resize(48000);
    EXPECT_NEAR(media_test::dominant_frequency(heard), 440, 10);
    // A sine is rarely exactly zero, so mostly zero samples would mean that the stream was largely
    // silence.
    EXPECT_GT(far.counts().nonzero_samples, far.counts().decoded_samples / 2);
  }
  {
    SCOPED_TRACE("the headset plays the far side");
    auto played = read_played(*tools_ / "played.raw");
    ASSERT_GE(played.size(), 48000u);
    // Taken from the end, as the start of the recording may hold silence from before the far side
    // was heard.
    std::vector<float> last_second(played.end() - 48000, played.end());
    EXPECT_NEAR(media_test::dominant_frequency(last_second), 1000, 10);
  }

  control->set_muted(true);
  // Read after the mute, so the later difference counts packets sent while muted.
  const auto sent_at_mute = counts->snapshot().sent;
  const auto at_mute = far.counts().received;
  ASSERT_TRUE(eventually([&] { return far.counts().received >= at_mute + 15; }));
  // The first 15 frames after the mute, 300 ms, may still be sound that was on its way, so silence
  // is measured only from here.
  const std::size_t heard_before = far.heard_size();
  // 65 - 15 = 50 more frames, of which at least 45 must have reached the sink.
  ASSERT_TRUE(eventually([&] { return far.counts().received >= at_mute + 65; }));
  {
    SCOPED_TRACE("muted: the far side receives silence, the engine side keeps sending");
    auto silence = far.heard(heard_before);
    // The received count runs a frame or two ahead of what the sink has kept.
    ASSERT_GE(silence.size(), 45u * 960);
    float loudest = 0;
    for (float x : silence) loudest = std::max(loudest, std::fabs(x));
    // One 16-bit step is allowed, plus a small margin for float rounding.
    EXPECT_LE(loudest, 1.0f / 32768 + 1e-7f);
    EXPECT_GT(counts->snapshot().sent, sent_at_mute + 50);
  }

  // Stopping the control ends the send task without an error. The receive task goes on until the
  // connection is closed and its track ends, so close() has to come before the waits.
  control->stop();
  audio.reset();
  runtime_.block_on(engine_peer.connection->close());
  // The limits turn a task that never ends into a failed test instead of a hang.
  ASSERT_EQ(sending.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(receiving.wait_for(10s), std::future_status::ready);
  // Both tasks report on this channel, so the single message also shows that the send task ended
  // quietly.
  EXPECT_EQ(media_test::drain(errors_rx),
            std::vector<std::string>{"Speaker receive failed: Remote audio ended"});
  EXPECT_TRUE(far.errors().empty());
}

}  // namespace
}  // namespace voice_call
