// The data thread's side of the engine, driven from the test thread: each
// process call is one graph cycle of the device.
#include "voice_audio/engine/device_sides.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine_test_support.hpp"
#include "voice_audio/engine/samples.hpp"

namespace voice_audio {
namespace {

using namespace testing;
using call_privacy::Control;

constexpr std::size_t nobody_waits = std::numeric_limits<std::size_t>::max();

class DeviceSidesTest : public ::testing::Test {
 protected:
  std::shared_ptr<Control> control_ = Control::create();
  SidetonePath sidetone_{control_->read()};
  EchoPath no_echo_{nullptr, control_->read()};
  CaptureSide capture_{control_, sidetone_, no_echo_};
  PlaybackSide playback_{control_, sidetone_, no_echo_};
};

std::vector<std::int16_t> ramp(std::size_t n) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int16_t>(int(i) * 37 - 18000);
  return v;
}

std::vector<std::uint8_t> little_endian(std::span<const std::int16_t> samples) {
  std::vector<std::uint8_t> bytes;
  for (std::int16_t s : samples) {
    const auto u = static_cast<std::uint16_t>(s);
    bytes.push_back(static_cast<std::uint8_t>(u & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return bytes;
}

std::vector<std::uint8_t> take_all(pipewire::SampleRing<std::uint8_t>& ring) {
  std::vector<std::uint8_t> bytes(ring.size());
  bytes.resize(ring.read(bytes));
  return bytes;
}

TEST_F(DeviceSidesTest, CaptureKeepsTheMicrophonesSamplesAsLittleEndianBytes) {
  const auto samples = ramp(1000);
  run_cycles(capture_, samples);
  EXPECT_EQ(take_all(capture_.ring), little_endian(samples));
  EXPECT_EQ(capture_.overruns.load(), 0u);
}

// A reader that stalls for longer than the ring holds loses the newest audio,
// one overrun per cycle, and finds the oldest still in order.
TEST_F(DeviceSidesTest, AFullCaptureRingKeepsTheOldestAndCountsEachCycleThatDidNotFit) {
  const std::size_t fits = capture_ring_bytes / 2;  // samples
  const auto samples = ramp(fits + 3 * stream_quantum_samples);
  run_cycles(capture_, samples);
  EXPECT_EQ(capture_.overruns.load(), 3u);
  EXPECT_EQ(take_all(capture_.ring), little_endian(std::span(samples).first(fits)));
}

// The capture thread sets `wanted` and sleeps on the bell; the side rings once
// that much waits and clears `wanted`, so that it rings once per wait.
TEST_F(DeviceSidesTest, CaptureRingsTheBellOnceWantedBytesWait) {
  struct Case {
    const char* name;
    std::size_t waiting_before;  // samples already in the ring when `wanted` is set
    std::size_t wanted;          // bytes
    std::size_t captured;        // samples then captured
    bool rung;
  };
  const Case cases[] = {
      {"a frame's worth arrives", 0, 1920, 1024, true},
      {"less than asked for", 0, 1920, 768, false},
      {"exactly as much as asked for", 0, 512, 256, true},
      {"part of it was waiting already", 800, 1920, 256, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureSide side(control_, sidetone_, no_echo_);
    run_cycles(side, ramp(c.waiting_before));
    side.wanted.store(c.wanted);
    run_cycles(side, ramp(c.captured));
    if (!c.rung) {
      EXPECT_EQ(side.wanted.load(), c.wanted) << "still waited for";
      continue;
    }
    EXPECT_EQ(side.wanted.load(), nobody_waits);
    TestThread waiter([&] { side.bell.wait(60s); });
    EXPECT_TRUE(waiter.ended_within()) << "the bell wakes the reader";
  }
}

TEST_F(DeviceSidesTest, PlaybackPlaysTheRingThenSilenceAndCountsShortCyclesOnceStarted) {
  // Whatever the graph's quantum, including ones the side converts in pieces.
  for (std::size_t cycle : {std::size_t{256}, std::size_t{1024}, std::size_t{100}}) {
    SCOPED_TRACE(::testing::Message() << cycle << " samples a cycle");
    PlaybackSide side(control_, sidetone_, no_echo_);
    std::vector<float> received(700);
    for (std::size_t i = 0; i < received.size(); ++i)
      received[i] = static_cast<float>(i) / 700.0f - 0.5f;
    ASSERT_EQ(side.ring.write(received), received.size());

    const auto out = play(side, 1024, cycle);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const std::int16_t expected = i < received.size() ? float_to_sample(received[i]) : 0;
      ASSERT_EQ(out[i], expected) << "sample " << i;
    }
    EXPECT_EQ(side.underruns.load(), 0u) << "nothing was received yet: not an underrun";

    side.started.store(true);
    ASSERT_EQ(side.ring.write(std::vector<float>(cycle, 0.25f)), cycle);
    (void)play(side, cycle, cycle);
    EXPECT_EQ(side.underruns.load(), 0u) << "a cycle exactly filled";
    (void)play(side, 3 * cycle, cycle);
    EXPECT_EQ(side.underruns.load(), 3u) << "one for each short cycle";
  }
}

// The user's voice (half scale) is captured and a received list (a quarter
// scale) played in the same graph cycle; a control change may come between
// the two sides' turns. Then one more whole cycle.
TEST_F(DeviceSidesTest, SidetoneMixesTheVoiceAtItsLevelOnlyUnderTheSameLiveWord) {
  enum class Between { nothing, mute, mute_and_unmute, stop };
  struct Case {
    const char* name;
    std::uint8_t level;
    Between between;
    std::int16_t first, next;  // every sample played in each cycle
  };
  // 0.25 alone plays as 8191; 0.25 + 0.3 * 0.5 as 13106; 0.25 + 0.1 * 0.5 as 9830.
  const Case cases[] = {
      {"off: the received audio exactly", 0, Between::nothing, 8191, 8191},
      {"30 %", 30, Between::nothing, 13106, 13106},
      {"10 %", 10, Between::nothing, 9830, 9830},
      {"above 30 % counts as 30 %", 100, Between::nothing, 13106, 13106},
      {"muted: not even the voice from before the mute", 30, Between::mute, 8191, 8191},
      {"a word change drops the voice from before it", 30, Between::mute_and_unmute, 8191, 13106},
      {"stopped: silence", 30, Between::stop, 0, 0},
  };
  const std::vector<std::int16_t> voice(stream_quantum_samples, 16384);
  const std::vector<float> received(stream_quantum_samples, 0.25f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSidetone level(c.level);
    auto control = Control::create();
    SidetonePath sidetone(control->read());
    EchoPath no_echo(nullptr, control->read());
    CaptureSide capture(control, sidetone, no_echo);
    PlaybackSide playback(control, sidetone, no_echo);

    run_cycles(capture, voice);
    switch (c.between) {
      case Between::nothing: break;
      case Between::mute: control->set_muted(true); break;
      case Between::mute_and_unmute:
        control->set_muted(true);
        control->set_muted(false);
        break;
      case Between::stop: control->stop(); break;
    }
    ASSERT_EQ(playback.ring.write(received), received.size());
    EXPECT_EQ(play(playback, received.size()), std::vector<std::int16_t>(received.size(), c.first));

    run_cycles(capture, voice);
    ASSERT_EQ(playback.ring.write(received), received.size());
    EXPECT_EQ(play(playback, received.size()), std::vector<std::int16_t>(received.size(), c.next));
  }
}

}  // namespace
}  // namespace voice_audio

namespace voice_audio {
namespace {

using namespace testing;
using call_privacy::Control;

// The two sides with the call's canceller between them, driven a cycle at a
// time as the data thread does: the playback side first, then the capture
// side with what the microphone picked up meanwhile.
struct Call {
  std::shared_ptr<Control> control = Control::create();
  SidetonePath sidetone{control->read()};
  EchoPath echo{std::make_unique<echo::Canceller>(), control->read()};
  CaptureSide capture{control, sidetone, echo};
  PlaybackSide playback{control, sidetone, echo};

  // One cycle: `received` is played, `microphone` captured; returns what the
  // capture ring got.
  std::vector<float> cycle(std::span<const float> received, std::span<const std::int16_t> microphone) {
    EXPECT_EQ(playback.ring.write(received), received.size());
    std::vector<std::int16_t> out(received.size());
    playback.process(out);
    std::vector<std::int16_t> mic(microphone.begin(), microphone.end());
    capture.process(mic);
    std::vector<std::uint8_t> bytes(capture.ring.size());
    bytes.resize(capture.ring.read(bytes));
    return bytes_to_floats(bytes);
  }
};

double mean_square(std::span<const float> v) {
  double sum = 0;
  for (float x : v) sum += double{x} * x;
  return v.empty() ? 0 : sum / v.size();
}

std::int16_t to_sample(float x) { return float_to_sample(x); }

// What the speaker played comes back to the microphone 20 ms later at half
// the level; the canceller learns that from the tap on the playback side.
TEST(EchoPathTest, WhatThePlaybackSidePlayedIsTakenOutOfTheMicrophone) {
  Call call;
  std::mt19937 random(5);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  constexpr std::size_t cycle = stream_quantum_samples, delay = 960;
  std::vector<float> played_history(delay, 0.0f);
  double echo_power = 0, left_power = 0;
  for (int c = 0; c < 4 * 48000 / static_cast<int>(cycle); ++c) {
    std::vector<float> received(cycle);
    for (auto& x : received) x = noise(random);
    std::vector<std::int16_t> mic(cycle);
    for (std::size_t i = 0; i < cycle; ++i) mic[i] = to_sample(0.5f * played_history[played_history.size() - delay + i]);
    played_history.insert(played_history.end(), received.begin(), received.end());
    const auto out = call.cycle(received, mic);
    if (c >= 3 * 48000 / static_cast<int>(cycle)) {
      std::vector<float> mic_f(mic.size());
      for (std::size_t i = 0; i < mic.size(); ++i) mic_f[i] = sample_to_float(mic[i]);
      echo_power += mean_square(mic_f);
      left_power += mean_square(out);
    }
  }
  EXPECT_LT(left_power, echo_power / 100) << "less than 20 dB of echo loss";
}

// Nothing the microphone picked up while muted comes out after the unmute,
// not even from inside the canceller; and the muted samples themselves go
// to the ring as silence.
TEST(EchoPathTest, AMutedMicrophoneNeverReachesTheCanceller) {
  Call call;
  const std::vector<float> quiet(stream_quantum_samples, 0.0f);
  const std::vector<std::int16_t> loud(stream_quantum_samples, 12000), silence(stream_quantum_samples, 0);
  for (int c = 0; c < 50; ++c) call.cycle(quiet, loud);
  call.control->set_muted(true);
  for (int c = 0; c < 50; ++c) {
    const auto out = call.cycle(quiet, loud);
    EXPECT_EQ(mean_square(out), 0.0) << "muted cycle " << c;
  }
  call.control->set_muted(false);
  for (int c = 0; c < 20; ++c) {
    const auto out = call.cycle(quiet, silence);
    EXPECT_EQ(mean_square(out), 0.0) << "cycle " << c << " after the unmute";
  }
}

// The sidetone carries the processed voice: what the headset mixes in is the
// level's share of what the ring got, not of the raw microphone.
TEST(EchoPathTest, TheSidetoneMixesTheProcessedVoice) {
  ScopedSidetone level(30);
  Call call;
  const std::vector<float> quiet(stream_quantum_samples, 0.0f);
  std::vector<std::int16_t> mic(stream_quantum_samples);
  std::vector<float> captured;
  for (int c = 0; c < 40; ++c) {
    for (std::size_t i = 0; i < mic.size(); ++i)
      mic[i] = to_sample(0.3f * std::sin(2 * 3.14159265f * 440 * (c * mic.size() + i) / 48000));
    captured = call.cycle(quiet, mic);
  }
  // The capture side just fed `captured` to the sidetone; the next playback
  // cycle mixes it at 30 %.
  ASSERT_EQ(call.playback.ring.write(quiet), quiet.size());
  std::vector<std::int16_t> out(quiet.size());
  call.playback.process(out);
  ASSERT_GT(mean_square(captured), 0.01);
  for (std::size_t i = 0; i < out.size(); i += 37)
    EXPECT_NEAR(sample_to_float(out[i]), 0.3f * captured[i], 2.0f / 32768) << i;
}

}  // namespace
}  // namespace voice_audio
