#include "voice_call/media/jitter/playout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "arrivals.hpp"
#include "linux/voice_call_media/media_fixtures.hpp"
#include "support/continuity.hpp"
#include "voice_call/media/opus_codec.hpp"

namespace voice_call::jitter {
namespace {

using namespace jitter_test;

// Decodes a packet to a frame at the level its one byte gives (in 256ths);
// conceals with a frame at 0.25.
class LevelDecoder final : public FrameDecoder {
 public:
  platform::Result<std::size_t> decode(std::span<const std::uint8_t> packet, std::span<float> out) override {
    if (packet.empty()) return platform::error("corrupted stream");
    std::fill_n(out.begin(), frame_samples, static_cast<float>(packet[0]) / 256.0f);
    return frame_samples;
  }
  platform::Result<std::size_t> conceal(std::span<float> out) override {
    ++concealments;
    std::fill(out.begin(), out.end(), 0.25f);
    return out.size();
  }
  unsigned concealments = 0;
};

TEST(Playout, ALongGapIsConcealedForAFifthOfASecondThenFadesAndAudioFadesBackIn) {
  LevelDecoder decoder;
  Playout playout(decoder);
  const std::uint8_t loud[] = {128};  // 0.5
  // 0-9, then 10-29 lost, then 30 on; each inserted when it comes.
  std::vector<float> heard;
  for (std::uint16_t turn = 0; turn < 45; ++turn) {
    if (turn < 10 || turn >= 30) (void)playout.insert(turn, turn * 960u, loud, t0 + turn * 20ms);
    auto audio = playout.next(t0 + turn * 20ms + start_delay);
    ASSERT_TRUE(audio) << audio.message();
    heard.insert(heard.end(), audio->begin(), audio->end());
  }
  ASSERT_EQ(heard.size(), 45 * frame_samples);
  auto frame = [&](std::size_t i) { return std::span(heard).subspan(i * frame_samples, frame_samples); };
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(frame(i)[0], 0.5f) << "frame " << i;
  for (std::size_t i = 10; i < 10 + full_concealment_frames; ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    EXPECT_TRUE(std::all_of(frame(i).begin(), frame(i).end(), [](float x) { return x == 0.25f; }));
  }
  const auto fade = frame(10 + full_concealment_frames);
  EXPECT_EQ(fade.front(), 0.25f);
  EXPECT_TRUE(std::is_sorted(fade.rbegin(), fade.rend())) << "the fade only goes down";
  EXPECT_LT(fade.back(), 0.001f);
  for (std::size_t i = 16; i < 30; ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    EXPECT_TRUE(std::all_of(frame(i).begin(), frame(i).end(), [](float x) { return x == 0.0f; }));
  }
  const auto back = frame(30);
  EXPECT_LT(back.front(), 0.01f) << "it starts near silence";
  EXPECT_TRUE(std::is_sorted(back.begin(), back.begin() + fade_in_samples));
  EXPECT_EQ(back[fade_in_samples], 0.5f);
  EXPECT_EQ(decoder.concealments, full_concealment_frames + 1) << "no decoder work for silence";

  const Tally tally = playout.take_tally();
  EXPECT_EQ(tally.decoded, 25u);
  EXPECT_EQ(tally.decoded_samples, 25u * frame_samples);
  EXPECT_EQ(tally.concealed, max_gap_concealment) << "at most ten frames per gap";
  EXPECT_EQ(tally.duplicates_or_late, 0u);
  EXPECT_EQ(playout.take_tally().decoded, 0u) << "taking the tally empties it";
}

TEST(Playout, ADecoderErrorIsReturnedAsItIs) {
  LevelDecoder decoder;
  Playout playout(decoder);
  (void)playout.insert(1, 960, {}, t0);
  auto audio = playout.next(t0 + start_delay);
  ASSERT_FALSE(audio);
  EXPECT_EQ(audio.message(), "corrupted stream");
}

// A second of clean packets, ten of jitter (0-100 ms, reordering), twenty
// clean again; a tone from Opus, the device taking a frame every 20 ms.
struct JitterRun {
  std::vector<float> heard;
  std::vector<Clock::duration> delays;  // of each packet played, in order
  Tally tally;
  PlayoutFigures figures;
};

JitterRun jitter_then_calm() {
  constexpr std::size_t clean = 50, jittery = 500, calm = 1000;
  const std::size_t total = clean + jittery + calm;
  auto payloads = media_test::opus_tone_packets(440, total);
  std::mt19937 random(42);
  std::uniform_int_distribution<int> late(0, 100);
  auto arrivals = sent(0, total, [&](std::size_t i) {
    return i >= clean && i < clean + jittery ? std::chrono::milliseconds(late(random)) : 0ms;
  });
  auto decoder = std::move(OpusFrameDecoder::create().value());
  Playout playout(*decoder);
  JitterRun r;
  std::size_t next = 0;
  // The device runs on its own clock, 3 ms off the sender's, taking 20 ms a turn.
  for (auto turn = 3ms; turn < std::chrono::milliseconds(20 * (total + 20)); turn += 20ms) {
    for (; next < arrivals.size() && arrivals[next].at <= turn; ++next)
      (void)playout.insert(arrivals[next].sequence, arrivals[next].sequence * 960u,
                           payloads[arrivals[next].sequence], t0 + arrivals[next].at);
    const auto played_before = playout.figures().last_delay;
    const std::size_t decoded_before = r.tally.decoded;
    auto audio = playout.next(t0 + turn);
    EXPECT_TRUE(audio);
    if (!audio) break;
    r.heard.insert(r.heard.end(), audio->begin(), audio->end());
    const Tally t = playout.take_tally();
    r.tally.decoded += t.decoded;
    r.tally.concealed += t.concealed;
    r.tally.duplicates_or_late += t.duplicates_or_late;
    if (r.tally.decoded > decoded_before) r.delays.push_back(playout.figures().last_delay);
    (void)played_before;
  }
  r.figures = playout.figures();
  return r;
}

Clock::duration mean(std::span<const Clock::duration> d) {
  Clock::duration sum{};
  for (auto x : d) sum += x;
  return sum / static_cast<long>(d.size());
}

TEST(Playout, TheDelayGrowsUnderJitterAndComesBackDownAfterIt) {
  const JitterRun r = jitter_then_calm();
  ASSERT_GE(r.delays.size(), 1400u);
  const auto before = mean(std::span(r.delays).subspan(20, 30));
  const auto during = mean(std::span(r.delays).subspan(300, 200));  // 5-9 s in
  const auto after = mean(std::span(r.delays).last(200));           // the last 4 s
  EXPECT_LT(before, 70ms);
  EXPECT_GT(during, 80ms) << "most packets 0-100 ms late need most of that";
  EXPECT_LE(during, ceiling_delay + 30ms);
  EXPECT_LT(after, 50ms) << "back near one frame once the jitter ended";
  // Jitter that starts at once grows the delay by the turns that found
  // nothing (the decoder's concealment, kept when the audio came after all);
  // it comes down by splices.
  EXPECT_GT(r.figures.fills + r.figures.stretches, 0u);
  EXPECT_GT(r.figures.shrinks, 0u);
  // Once grown, packets came in time: a few of the first jittery ones were late.
  EXPECT_LT(r.tally.duplicates_or_late, 25u) << "of 500 jittered packets";
  EXPECT_LT(r.tally.concealed, 25u);
  EXPECT_GE(r.tally.decoded, 1500u - 25u);
}

TEST(Playout, TheToneStaysContinuousWhileTheDelayMoves) {
  if (!test_support::continuity_is_judged) GTEST_SKIP() << "not judged under a sanitizer";
  const JitterRun r = jitter_then_calm();
  // The calm part, from 2 s after the jitter ended: every stretch and shrink
  // there was a splice, nothing was concealed.
  // Up to the last packet: the stream's end is concealed and fades out.
  const std::size_t from = (50 + 500 + 100) * frame_samples;
  const std::size_t to = r.heard.size() - 40 * frame_samples;
  const auto heard = test_support::measure_continuity(std::span(r.heard).subspan(from, to - from), 440);
  EXPECT_GT(heard.tone_seconds, 15.0);
  EXPECT_EQ(heard.events(), 0u) << "first at sample " << (heard.events() ? heard.event_samples[0] : 0);
}

}  // namespace
}  // namespace voice_call::jitter
