// The canceller on synthetic 48 kHz audio, fed in graph-cycle chunks: what
// it must take out (echo, steady quiet noise) and what it must leave alone
// (a voice with no echo path, a voice-level steady sound), also when both
// come at once.
#include "voice_audio/echo/canceller.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "support/room_response.hpp"
#include "support/speech_like.hpp"

namespace voice_audio::echo {
namespace {

using test_support::level_db;

constexpr std::size_t rate = 48000;
constexpr std::size_t chunk = 256;
constexpr std::size_t converged = 3 * rate;

std::vector<float> run(Canceller& canceller, std::vector<float> mic, const std::vector<float>& reference) {
  for (std::size_t at = 0; at < mic.size(); at += chunk) {
    const std::size_t n = std::min(chunk, mic.size() - at);
    canceller.process(std::span(mic).subspan(at, n), std::span(reference).subspan(at, n));
  }
  return mic;
}

std::vector<float> delayed(const std::vector<float>& v, std::size_t by, float gain) {
  std::vector<float> out(v.size(), 0.0f);
  for (std::size_t i = by; i < v.size(); ++i) out[i] = gain * v[i - by];
  return out;
}

std::vector<float> hiss(std::size_t n, double dbfs) {
  std::mt19937 random(11);
  std::normal_distribution<float> noise(0.0f, static_cast<float>(std::pow(10.0, dbfs / 20)));
  std::vector<float> v(n);
  for (auto& x : v) x = noise(random);
  return v;
}

std::span<const float> tail(const std::vector<float>& v) { return std::span(v).subspan(converged); }

TEST(CancellerTest, WhatPassesAndWhatIsTakenOut) {
  const std::size_t n = 6 * rate;
  const auto far = test_support::speech_like(n, -20, 1);
  const auto near = test_support::speech_like(n, -20, 2);
  const std::vector<float> silence(n, 0.0f);
  struct Case {
    const char* name;
    std::vector<float> microphone, reference;
    double least_db, most_db;  // the output's level against the microphone's, after 3 s
  };
  const Case cases[] = {
      {"a headset: the near voice alone, the far voice playing elsewhere", near, far, -1, 1},
      {"a steady voice-level tone with nothing else is no noise", test_support::sine(n, 440, 0.35), silence, -1, 1},
      {"the same tone while the far voice plays", test_support::sine(n, 440, 0.35), far, -1, 1},
      {"echo alone, 60 ms late at half the level", delayed(far, 2880, 0.5f), far, -200, -20},
      // A reference of one frequency leaves most of the filter unexcited:
      // it must not drift there.
      {"the echo of a far side's steady tone", delayed(test_support::sine(n, 440, 0.35), 1920, 0.5f),
       test_support::sine(n, 440, 0.35), -200, -20},
      {"steady quiet hiss", hiss(n, -55), silence, -200, -10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canceller canceller;
    const auto out = run(canceller, c.microphone, c.reference);
    const double change = level_db(tail(out)) - level_db(tail(c.microphone));
    EXPECT_GE(change, c.least_db);
    EXPECT_LE(change, c.most_db);
  }
}

// The call tests' case: the near side's steady tone never pauses, under the
// echo of the far voice. The tone must neither stall the filter's learning
// (the echo goes, also in the bins around the tone) nor be taken for echo.
TEST(CancellerTest, ASteadyNearToneUnderEchoStaysAndTheEchoGoes) {
  const std::size_t n = 8 * rate;
  const auto far = test_support::speech_like(n, -15, 21);
  const auto echo = delayed(far, 1920, 0.5f);  // 40 ms
  const auto tone = test_support::sine(n, 880, 0.35);
  std::vector<float> microphone(n);
  for (std::size_t i = 0; i < n; ++i) microphone[i] = tone[i] + echo[i];
  Canceller canceller;
  const auto out = run(canceller, microphone, far);
  auto without_tone = [](std::span<const float> v) {
    return test_support::band_level_db(v, 300, 3400, 880, 20);
  };
  EXPECT_LT(without_tone(tail(out)) - without_tone(tail(echo)), -20) << "the echo stayed";
  EXPECT_NEAR(test_support::band_level_db(tail(out), 860, 900), test_support::band_level_db(tail(tone), 860, 900),
              1)
      << "the tone was taken for echo";
}

// Both sides talking at once: the near voice keeps its level while the echo
// between its words goes.
TEST(CancellerTest, DoubleTalkKeepsTheNearVoice) {
  const std::size_t n = 8 * rate;
  const auto far = test_support::speech_like(n, -20, 31);
  const auto near = test_support::speech_like(n, -20, 32);
  const auto echo = delayed(far, 2880, 0.5f);
  std::vector<float> microphone(n);
  for (std::size_t i = 0; i < n; ++i) microphone[i] = near[i] + echo[i];
  Canceller canceller;
  const auto out = run(canceller, microphone, far);
  const auto lag = static_cast<std::ptrdiff_t>(canceller.latency_samples());
  const auto share = test_support::voice_share(tail(out), std::span(near).subspan(converged), lag, 48);
  EXPECT_NEAR(share.gain_db, 0, 2) << "the near voice was eaten";
  // Where the near voice is silent (its pauses, a margin around its bursts),
  // what is left is echo.
  std::vector<float> left, there;
  for (std::size_t i = converged; i < n; ++i) {
    const std::size_t from = i >= static_cast<std::size_t>(lag) + 960 ? i - lag - 960 : 0;
    const std::size_t to = std::min(n, i - lag + 960);
    if (i < static_cast<std::size_t>(lag) ||
        std::any_of(near.begin() + from, near.begin() + to, [](float v) { return v != 0.0f; }))
      continue;
    left.push_back(out[i]);
    there.push_back(echo[i - lag]);
  }
  ASSERT_GT(left.size(), rate / 2) << "the voice has too few pauses to measure";
  EXPECT_LT(level_db(left) - level_db(there), -12) << "the echo stayed in double talk";
}

// With no echo path the near voice comes out as it went in, only later:
// the same waveform, not merely the same level.
TEST(CancellerTest, WithoutAnEchoPathTheVoiceKeepsItsWaveform) {
  const std::size_t n = 5 * rate;
  const auto near = test_support::speech_like(n, -20, 3);
  Canceller canceller;
  const auto out = run(canceller, near, test_support::speech_like(n, -20, 4));
  const auto lag = static_cast<std::ptrdiff_t>(canceller.latency_samples());
  const auto share = test_support::voice_share(tail(out), std::span(near).subspan(converged),
                                               lag, 48);
  EXPECT_NEAR(share.gain_db, 0, 1);
  // What is left is the resamplers' part-sample delay, not another sound.
  EXPECT_LT(share.rest_db - level_db(tail(near)), -15) << "the output is not the voice (lag " << share.lag << ")";
}

// A far side that goes quiet (muted, or on hold) and comes back: with no
// echo path, the near voice must come out as it went in all the while. A
// step sized by the reference's power, decayed over the pause, once threw
// the filter off and mixed the far tone and a hiss into the near voice.
TEST(CancellerTest, AFarVoiceThatPausesAndComesBackLeavesTheNearVoiceAlone) {
  const std::size_t n = 10 * rate;
  const auto near = test_support::sine(n, 440, 0.3f);
  auto far = test_support::sine(n, 880, 0.3f);
  std::fill(far.begin() + 3 * rate, far.begin() + 7 * rate, 0.0f);
  Canceller canceller;
  const auto out = run(canceller, near, far);
  const std::size_t lag = canceller.latency_samples();
  // Each second, what came out less the near tone as it went in (as late as
  // the canceller makes it), against that tone.
  for (const std::size_t second : {2, 3, 7, 8}) {
    SCOPED_TRACE(second);
    double rest = 0, voice = 0;
    for (std::size_t i = second * rate; i < (second + 1) * rate; ++i) {
      const double d = out[i] - near[i - lag];
      rest += d * d;
      voice += double{near[i - lag]} * near[i - lag];
    }
    EXPECT_LT(10 * std::log10(rest / voice), -30) << "the near tone did not come out as it went in";
  }
}

// After a reset nothing of either voice comes out again: a silent
// microphone gives exact silence from the first sample.
TEST(CancellerTest, AfterAResetNothingFromBeforeComesOut) {
  const std::size_t n = 2 * rate;
  Canceller canceller;
  canceller.set_reference_delay(480);
  const auto far = test_support::speech_like(n, -20, 5);
  run(canceller, test_support::speech_like(n, -10, 6), far);
  canceller.reset();
  const auto out = run(canceller, std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f));
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << "sample " << i;
  EXPECT_EQ(canceller.reference_delay(), 480u) << "the devices' delay is kept";
}

// The reference held back by what the devices add: an echo as late as that
// plus the room is cancelled, which the filter's length alone could not do.
TEST(CancellerTest, TheDevicesDelayIsTakenOffTheReference) {
  const std::size_t n = 6 * rate;
  const auto far = test_support::speech_like(n, -20, 7);
  const auto echo = delayed(far, 9600 + 4800, 0.5f);  // 200 ms of devices, 100 ms of room
  struct Case {
    std::size_t reference_delay;
    double least_db, most_db;
  };
  // Not held back, the echo lies beyond the filter: the test's echo is out of
  // reach on its own.
  for (const Case c : {Case{9600, -200, -20}, Case{0, -10, 200}}) {
    SCOPED_TRACE("reference held back by " + std::to_string(c.reference_delay));
    Canceller canceller;
    canceller.set_reference_delay(c.reference_delay);
    const auto out = run(canceller, echo, far);
    const double change = level_db(tail(out)) - level_db(tail(echo));
    EXPECT_GE(change, c.least_db);
    EXPECT_LE(change, c.most_db);
  }
}

// Rooms as a laptop and loud speakers make them: reverberation that outlasts
// a short filter, an echo to lower from the first second of the far voice.
// Measured here: 34 and 12 dB down in the first second, 60 and 49 dB after
// 6 s (with 128 ms of tail and a step-size controlled filter: 6 and 3 dB in
// the first second, 20 and 13 dB after 6 s).
TEST(CancellerTest, ARoomsEchoGoes) {
  const std::size_t n = 9 * rate;
  const auto far = test_support::speech_like(n, -24, 51);
  struct Case {
    const char* name;
    test_support::Room room;
    double first_second_db, later_db;  // most of the output against the echo: 0.5-1.5 s, 6-9 s
  };
  const Case cases[] = {
      {"a laptop: -6 dB, RT60 0.35 s", {.coupling_db = -6, .rt60_s = 0.35, .delay_s = 0.02, .seed = 3}, -25, -45},
      {"loud speakers: 0 dB, RT60 0.5 s", {.coupling_db = 0, .rt60_s = 0.5, .delay_s = 0.02, .seed = 3}, -8, -38},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto echo = test_support::convolve(far, test_support::room_response(c.room));
    Canceller canceller;
    const auto out = run(canceller, echo, far);
    auto change = [&](std::size_t from, std::size_t length) {
      return level_db(std::span(out).subspan(from, length)) - level_db(std::span(echo).subspan(from, length));
    };
    EXPECT_LT(change(rate / 2, rate), c.first_second_db) << "the first second";
    EXPECT_LT(change(6 * rate, 3 * rate), c.later_db) << "after 6 s";
  }
}

// The room goes (a headset plugged in, the lid closed) while the far voice
// talks on: the filter still holds the room, and what it subtracts is the far
// voice's image, sent back to the far side. It must not outlast a second.
TEST(CancellerTest, WhenTheRoomGoesTheFarVoiceIsNotSentBack) {
  const std::size_t n = 9 * rate, gone = 6 * rate;
  const auto far = test_support::speech_like(n, -24, 5);
  const auto echo = test_support::convolve(far, test_support::room_response({.coupling_db = -6, .seed = 3}));
  // A quiet near tone, so that the microphone is never empty.
  const auto near = test_support::sine(n, 880, 0.016);
  std::vector<float> microphone(n);
  for (std::size_t i = 0; i < n; ++i) microphone[i] = near[i] + (i < gone ? echo[i] : 0.0f);
  Canceller canceller;
  const auto out = run(canceller, microphone, far);
  const std::size_t lag = canceller.latency_samples();
  // Measured: -22, -33 and -35 dB (a filter left to unlearn it: -7, -16
  // and -22).
  struct Second {
    std::size_t from;
    double most_db;  // what came out less the near tone, against the far voice
  };
  for (const Second s : {Second{gone, -17}, Second{gone + rate, -26}, Second{gone + 2 * rate, -26}}) {
    SCOPED_TRACE(s.from / rate);
    std::vector<float> rest(rate);
    for (std::size_t i = 0; i < rate; ++i) rest[i] = out[s.from + i] - near[s.from + i - lag];
    EXPECT_LT(level_db(rest) - level_db(std::span(far).subspan(s.from, rate)), s.most_db);
  }
}

}  // namespace
}  // namespace voice_audio::echo
