#include "voice_call/media/receive_task.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "media_fixtures.hpp"
#include "platform/runtime.hpp"
#include "voice_call/media/opus_codec.hpp"

namespace voice_call {
namespace {

using namespace std::chrono_literals;
using media_test::ScriptedTrack;

const std::string ended = "Speaker receive failed: Remote audio ended";
const std::string silent = "Speaker receive failed: No remote audio received for eight seconds";

// Runs a receive task over a scripted track to its end and keeps what it did.
class ReceiveRun {
 public:
  // `offer_concealment` goes to the task as it is; `after_play` runs after
  // each list is played, with how many were played so far.
  ReceiveRun(std::vector<ScriptedTrack::Step> steps, bool end,
             std::chrono::steady_clock::duration silence_limit = remote_silence_limit,
             bool playback_accepts = true,
             std::function<void(ConcealFrame)> offer_concealment = {},
             std::function<void(std::size_t)> after_play = {}) {
    auto [errors_tx, errors_rx] = platform::make_channel<std::string>();
    ReceiveTask task{
        .playback =
            [this, playback_accepts, after_play](std::vector<float> samples) {
              played.push_back(std::move(samples));
              if (after_play) after_play(played.size());
              return playback_accepts;
            },
        .errors = std::move(errors_tx),
        .counts = counts_,
        .track = std::make_shared<ScriptedTrack>(std::move(steps), end),
        .offer_concealment = std::move(offer_concealment),
        .silence_limit = silence_limit};
    const auto start = std::chrono::steady_clock::now();
    runtime_.block_on(run_receive_task(std::move(task)));
    elapsed = std::chrono::steady_clock::now() - start;
    errors = media_test::drain(errors_rx);
    counts = counts_->snapshot();
  }

  std::vector<std::vector<float>> played;
  std::vector<std::string> errors;
  Counts counts;
  std::chrono::steady_clock::duration elapsed{};

 private:
  platform::Runtime runtime_{2};
  std::shared_ptr<CountsCell> counts_ = std::make_shared<CountsCell>();
};

std::vector<ScriptedTrack::Step> packets(const std::vector<std::uint16_t>& sequence) {
  // Consecutive packets of one tone, whatever numbers they carry, so that
  // every one decodes to sound.
  auto payloads = media_test::opus_tone_packets(440, sequence.size());
  std::vector<ScriptedTrack::Step> steps;
  for (std::size_t i = 0; i < sequence.size(); ++i)
    steps.push_back({0ms, media_test::rtp(sequence[i], payloads[i])});
  return steps;
}

TEST(ReceiveTask, CountsGapsDuplicatesAndLatePackets) {
  const struct {
    const char* name;
    std::vector<std::uint16_t> sequence;
    std::uint64_t received, concealed, duplicates_or_late;
  } cases[] = {
      {"5, 6, 8: one concealment frame before 8", {5, 6, 8}, 3, 1, 0},
      {"5, 6, 6: the second 6 is a duplicate", {5, 6, 6}, 2, 0, 1},
      {"65535, 0: consecutive across the wrap", {65535, 0}, 2, 0, 0},
      {"10, 9: 9 is late", {10, 9}, 1, 0, 1},
      {"100, 200: ten concealment frames, not 99", {100, 200}, 2, 10, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiveRun run(packets(c.sequence), true);
    EXPECT_EQ(run.errors, std::vector<std::string>{ended});
    EXPECT_EQ(run.counts.received, c.received);
    EXPECT_EQ(run.counts.concealed, c.concealed);
    EXPECT_EQ(run.counts.duplicates_or_late, c.duplicates_or_late);
    EXPECT_EQ(run.counts.decoded_samples, c.received * 960);
    EXPECT_GT(run.counts.nonzero_samples, 0u);
    EXPECT_LE(run.counts.nonzero_samples, run.counts.decoded_samples);
    EXPECT_EQ(run.counts.sent, 0u);
    // Every decoded packet and every concealment frame is played, 960 each.
    ASSERT_EQ(run.played.size(), c.received + c.concealed);
    for (const auto& list : run.played) EXPECT_EQ(list.size(), 960u);
  }
}

TEST(ReceiveTask, PlaysConcealmentBeforeThePacketAfterTheGap) {
  ReceiveRun run(packets({5, 6, 8}), true);
  ASSERT_EQ(run.played.size(), 4u);
  // Decoding the packets alone, in order, gives what was played for them.
  auto decoder = OpusFrameDecoder::create();
  std::vector<float> out(max_decoded_samples);
  auto payloads = media_test::opus_tone_packets(440, 3);
  ASSERT_TRUE((*decoder)->decode(payloads[0], out));
  EXPECT_EQ(run.played[0], std::vector<float>(out.begin(), out.begin() + 960));
  ASSERT_TRUE((*decoder)->decode(payloads[1], out));
  EXPECT_EQ(run.played[1], std::vector<float>(out.begin(), out.begin() + 960));
  ASSERT_TRUE((*decoder)->conceal(std::span<float>(out.data(), 960)));
  EXPECT_EQ(run.played[2], std::vector<float>(out.begin(), out.begin() + 960));
  ASSERT_TRUE((*decoder)->decode(payloads[2], out));
  EXPECT_EQ(run.played[3], std::vector<float>(out.begin(), out.begin() + 960));
}

TEST(ReceiveTask, OffersPlaybackAConcealerOnTheCallsOwnDecoder) {
  // Playback, short of audio after the second packet, conceals; the packets
  // after that decode from where its concealment left the decoder.
  std::vector<ConcealFrame> offered;
  std::size_t played_when_offered = 0, played_so_far = 0;
  std::vector<float> concealed(960, 0.0f);
  std::size_t concealed_samples = 0;
  ReceiveRun run(
      packets({1, 2, 3, 4}), true, remote_silence_limit, /*playback_accepts=*/true,
      [&](ConcealFrame conceal) {
        played_when_offered = played_so_far;
        offered.push_back(std::move(conceal));
      },
      [&](std::size_t played) {
        played_so_far = played;
        if (played == 2 && !offered.empty()) concealed_samples = offered[0](concealed);
      });
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(played_when_offered, 0u) << "offered only after audio was played";
  ASSERT_EQ(run.played.size(), 4u);
  EXPECT_EQ(run.counts.concealed, 0u) << "the task itself saw no gap";

  // One decoder taking the same steps: packets, concealment, packets.
  auto decoder = OpusFrameDecoder::create();
  std::vector<float> out(max_decoded_samples);
  auto payloads = media_test::opus_tone_packets(440, 4);
  ASSERT_TRUE((*decoder)->decode(payloads[0], out));
  ASSERT_TRUE((*decoder)->decode(payloads[1], out));
  ASSERT_TRUE((*decoder)->conceal(std::span<float>(out.data(), 960)));
  EXPECT_EQ(concealed_samples, 960u);
  EXPECT_EQ(concealed, std::vector<float>(out.begin(), out.begin() + 960));
  float loudest = 0;
  for (float x : concealed) loudest = std::max(loudest, std::fabs(x));
  EXPECT_GT(loudest, 0.01f) << "concealment of a tone carries it on, not silence";
  for (std::size_t i = 2; i < 4; ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    ASSERT_TRUE((*decoder)->decode(payloads[i], out));
    EXPECT_EQ(run.played[i], std::vector<float>(out.begin(), out.begin() + 960));
  }
  // Playback may still conceal after the task has ended.
  EXPECT_EQ(offered[0](concealed), 960u);
}

TEST(ReceiveTask, CountsOnlyAudibleSamplesAsNonzero) {
  // Decoded digital silence from an encoder that has settled is exactly zero.
  auto encoder = OpusFrameEncoder::create();
  std::vector<std::uint8_t> buffer(max_packet_bytes);
  std::vector<ScriptedTrack::Step> steps;
  std::vector<float> silence(960, 0.0f);
  auto warm = media_test::tone(440, 0.5f, 960 * 20);
  for (std::size_t i = 0; i < 20; ++i)
    (void)(*encoder)->encode(std::span<const float>(warm).subspan(i * 960, 960), buffer);
  for (std::uint16_t i = 0; i < 30; ++i) (void)(*encoder)->encode(silence, buffer);
  for (std::uint16_t i = 0; i < 5; ++i) {
    auto n = (*encoder)->encode(silence, buffer);
    std::vector<std::uint8_t> payload(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
    steps.push_back(ScriptedTrack::Step{0ms, media_test::rtp(i, std::move(payload))});
  }
  ReceiveRun run(std::move(steps), true);
  EXPECT_EQ(run.counts.received, 5u);
  EXPECT_EQ(run.counts.decoded_samples, 5u * 960);
  EXPECT_EQ(run.counts.nonzero_samples, 0u);
}

TEST(ReceiveTask, EndsOnSilenceOrEndOfStreamButNotOnOtherEvents) {
  const auto limit = 300ms;
  std::vector<ScriptedTrack::Step> chatter;
  for (int i = 0; i < 12; ++i) chatter.push_back({100ms, OtherTrackEvent{}});  // 1.2 s > limit

  {
    SCOPED_TRACE("only non-RTP events, for four times the limit");
    ReceiveRun run(chatter, true, limit);
    EXPECT_EQ(run.errors, std::vector<std::string>{ended});
    EXPECT_GE(run.elapsed, 1200ms);
    EXPECT_EQ(run.counts, Counts{});
  }
  {
    SCOPED_TRACE("nothing at all");
    ReceiveRun run({}, false, limit);
    EXPECT_EQ(run.errors, std::vector<std::string>{silent});
    EXPECT_GE(run.elapsed, limit);
  }
  {
    SCOPED_TRACE("packets, then nothing");
    ReceiveRun run(packets({1, 2}), false, limit);
    EXPECT_EQ(run.errors, std::vector<std::string>{silent});
    EXPECT_EQ(run.counts.received, 2u);
  }
  {
    SCOPED_TRACE("end of stream at once");
    ReceiveRun run({}, true, limit);
    EXPECT_EQ(run.errors, std::vector<std::string>{ended});
  }
}

TEST(ReceiveTask, DefaultsToEightSecondsOfSilence) {
  EXPECT_EQ(ReceiveTask{}.silence_limit, std::chrono::seconds(8));
}

TEST(ReceiveTask, FailsWithTheDecodersTextOnACorruptPacket) {
  // Code 3 (several frames) with a frame count of zero cannot be decoded.
  auto steps = packets({1});
  steps.push_back({0ms, media_test::rtp(2, {0x03, 0x00})});
  steps.push_back({0ms, media_test::rtp(3, media_test::opus_tone_packets(440, 1)[0])});
  ReceiveRun run(std::move(steps), true);
  EXPECT_EQ(run.errors, std::vector<std::string>{"Speaker receive failed: corrupted stream"});
  EXPECT_EQ(run.counts.received, 1u);
}

TEST(ReceiveTask, APlaybackQueueThatRefusesIsNotAFailure) {
  ReceiveRun run(packets({1, 2, 4}), true, remote_silence_limit, /*playback_accepts=*/false);
  EXPECT_EQ(run.errors, std::vector<std::string>{ended});
  EXPECT_EQ(run.counts.received, 3u);
  EXPECT_EQ(run.counts.concealed, 1u);
}

TEST(ReceiveTask, StopsWhenAbortedWithoutReportingAnything) {
  platform::Runtime runtime(2);
  auto [errors_tx, errors_rx] = platform::make_channel<std::string>();
  auto track = std::make_shared<ScriptedTrack>(packets({1, 2}), false);
  std::weak_ptr<ScriptedTrack> watch = track;
  // The signal is not thread-safe: the task and the abort share a strand.
  auto strand = asio::make_strand(runtime.executor());
  asio::cancellation_signal abort;
  auto done = asio::co_spawn(
      strand,
      run_receive_task(ReceiveTask{[](std::vector<float>) { return true; }, std::move(errors_tx),
                                   std::make_shared<CountsCell>(), std::move(track)}),
      asio::bind_cancellation_slot(abort.slot(), asio::use_future));
  track.reset();
  asio::post(strand, [&] { abort.emit(asio::cancellation_type::terminal); });
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_ANY_THROW(done.get());  // cancelled: the abort propagates as an exception
  EXPECT_TRUE(media_test::drain(errors_rx).empty());
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace voice_call
