#include "voice_call/media/receive_task.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>

#include "media_fixtures.hpp"
#include "platform/runtime.hpp"
#include "voice_call/media/opus_codec.hpp"

namespace voice_call {
namespace {

using namespace std::chrono_literals;
using media_test::ScriptedTrack;

const std::string ended = "Speaker receive failed: Remote audio ended";
// The text names eight seconds whatever limit a task is given, so the tests with a 300 ms limit
// expect the same words.
const std::string silent = "Speaker receive failed: No remote audio received for eight seconds";

// A remote track whose packets come at set times of a clock of the test's
// own, and a device that takes a turn of audio every 20 ms of that clock:
// before each event is given, the device takes every turn due by its time.
// Each step may also wait in real time first (for the silence limit).
class PacedTrack final : public RemoteTrack {
 public:
  struct Step {
    std::chrono::milliseconds at;  // on the test's clock
    TrackEvent event;
    std::chrono::milliseconds wait = 0ms;  // real time before it
  };
  PacedTrack(std::vector<Step> steps, bool end, std::function<void(std::chrono::milliseconds)> advance)
      : steps_(steps.begin(), steps.end()), end_(end), advance_(std::move(advance)) {}

  asio::awaitable<TrackEvent> next_event() override {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    if (steps_.empty()) {
      // The device plays on for a while after the last packet.
      advance_(last_ + 600ms);
      if (end_) co_return TrackEnded{};
      timer.expires_after(24h);
      co_await timer.async_wait(asio::use_awaitable);  // until cancelled
      co_return TrackEnded{};
    }
    Step step = std::move(steps_.front());
    steps_.pop_front();
    if (step.wait > 0ms) {
      timer.expires_after(step.wait);
      co_await timer.async_wait(asio::use_awaitable);
    }
    advance_(step.at);
    last_ = step.at;
    co_return std::move(step.event);
  }

 private:
  std::deque<Step> steps_;
  bool end_;
  std::function<void(std::chrono::milliseconds)> advance_;
  std::chrono::milliseconds last_ = 0ms;
};

// Runs a receive task over a paced track to its end, the test's device
// taking its turns, and keeps what it did.
class ReceiveRun {
 public:
  ReceiveRun(std::vector<PacedTrack::Step> steps, bool end,
             std::chrono::steady_clock::duration silence_limit = remote_silence_limit) {
    auto [errors_tx, errors_rx] = platform::make_channel<std::string>();
    auto advance = [this](std::chrono::milliseconds until) {
      for (; device_at_ <= until; device_at_ += 20ms) {
        now_ = device_at_;
        if (!pull_) continue;
        std::vector<float> turn(max_pull_samples);
        const std::size_t n = pull_(turn);
        if (n > 0) played.emplace_back(turn.begin(), turn.begin() + static_cast<std::ptrdiff_t>(n));
      }
      now_ = until;
    };
    ReceiveTask task{
        .playback = [](std::vector<float>) -> bool { throw std::logic_error("the device takes turns"); },
        .errors = std::move(errors_tx),
        .counts = counts_,
        .track = std::make_shared<PacedTrack>(std::move(steps), end, advance),
        .offer_frames = [this](PullFrame pull) { pull_ = std::move(pull); },
        .silence_limit = silence_limit,
        .clock = [this] { return std::chrono::steady_clock::time_point(1000s) + now_.load(); }};
    const auto start = std::chrono::steady_clock::now();
    runtime_.block_on(run_receive_task(std::move(task)));
    elapsed = std::chrono::steady_clock::now() - start;
    errors = media_test::drain(errors_rx);
    counts = counts_->snapshot();
  }

  // A turn more, after the task has ended.
  std::size_t take_turn(std::span<float> out) { return pull_ ? pull_(out) : 0; }

  std::vector<std::vector<float>> played;
  std::vector<std::string> errors;
  Counts counts;
  std::chrono::steady_clock::duration elapsed{};

 private:
  platform::Runtime runtime_{2};
  std::shared_ptr<CountsCell> counts_ = std::make_shared<CountsCell>();
  PullFrame pull_;
  std::chrono::milliseconds device_at_ = 0ms;
  std::atomic<std::chrono::milliseconds> now_{0ms};
};

// Packets that come in the order given, one every 20 ms; each carries the
// frame of one tone its number says, so that decoded in sequence order they
// make the tone, whatever the order they came in.
std::vector<PacedTrack::Step> packets(const std::vector<std::uint16_t>& arrival_order) {
  const std::uint16_t lowest = *std::min_element(arrival_order.begin(), arrival_order.end(),
                                                 [](std::uint16_t a, std::uint16_t b) {
                                                   return static_cast<std::int16_t>(a - b) < 0;
                                                 });
  std::size_t span = 0;
  for (auto s : arrival_order) span = std::max<std::size_t>(span, static_cast<std::uint16_t>(s - lowest) + 1);
  auto payloads = media_test::opus_tone_packets(440, span);
  std::vector<PacedTrack::Step> steps;
  for (std::size_t i = 0; i < arrival_order.size(); ++i)
    steps.push_back({std::chrono::milliseconds(20 * i),
                     media_test::rtp(arrival_order[i], payloads[static_cast<std::uint16_t>(arrival_order[i] - lowest)])});
  return steps;
}

// What one decoder makes of the tone's frames `frames` in order, a negative
// number meaning one frame of concealment.
std::vector<std::vector<float>> decoded(std::size_t tone_frames, const std::vector<int>& frames) {
  auto decoder = OpusFrameDecoder::create();
  auto payloads = media_test::opus_tone_packets(440, tone_frames);
  std::vector<float> out(max_decoded_samples);
  std::vector<std::vector<float>> lists;
  for (int f : frames) {
    auto n = f < 0 ? (*decoder)->conceal(std::span<float>(out.data(), 960))
                   : (*decoder)->decode(payloads[static_cast<std::size_t>(f)], out);
    EXPECT_TRUE(n);
    lists.emplace_back(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  return lists;
}

TEST(ReceiveTask, CountsGapsDuplicatesAndLatePackets) {
  const struct {
    const char* name;
    std::vector<std::uint16_t> sequence;
    std::uint64_t received, concealed, duplicates_or_late;
  } cases[] = {
      {"5, 6, 8: one concealment frame for 7", {5, 6, 8}, 3, 1, 0},
      {"5, 6, 6: the second 6 is a duplicate", {5, 6, 6}, 2, 0, 1},
      {"65535, 0: consecutive across the wrap", {65535, 0}, 2, 0, 0},
      // Packets are played in sequence order: one that comes after a later
      // one but before its turn is played in its place.
      {"10, 9: 9 came in time and is played", {10, 9}, 2, 0, 0},
      {"9 after its turn was played is late", {10, 11, 12, 13, 14, 9}, 5, 0, 1},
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
    // Every decoded packet and every concealment frame is played, 960 each,
    // then nothing is left but the silence after a fade.
    ASSERT_GE(run.played.size(), c.received + c.concealed);
    for (const auto& list : run.played) EXPECT_EQ(list.size(), 960u);
  }
}

TEST(ReceiveTask, PlaysInSequenceOrderWithConcealmentOnlyForWhatIsMissing) {
  {
    SCOPED_TRACE("5, 6, 8: 7 concealed before 8");
    ReceiveRun run(packets({5, 6, 8}), true);
    ASSERT_GE(run.played.size(), 4u);
    const auto expected = decoded(4, {0, 1, -1, 3});
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(run.played[i], expected[i]) << "turn " << i;
  }
  {
    SCOPED_TRACE("1, 3, 2, 5, 4, 6: reordered, nothing lost");
    ReceiveRun run(packets({1, 3, 2, 5, 4, 6}), true);
    EXPECT_EQ(run.counts.received, 6u);
    EXPECT_EQ(run.counts.concealed, 0u);
    EXPECT_EQ(run.counts.duplicates_or_late, 0u);
    ASSERT_GE(run.played.size(), 6u);
    const auto expected = decoded(6, {0, 1, 2, 3, 4, 5});
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(run.played[i], expected[i]) << "turn " << i;
    // The turn after the last packet: the decoder's concealment, which
    // carries the tone on.
    ASSERT_GE(run.played.size(), 7u);
    const auto loudest = std::abs(*std::max_element(run.played[6].begin(), run.played[6].end(),
                                                    [](float a, float b) { return std::abs(a) < std::abs(b); }));
    EXPECT_GT(loudest, 0.01f);
    // The device may still take turns after the task has ended (silence by now).
    std::vector<float> more(max_pull_samples);
    EXPECT_EQ(run.take_turn(more), 960u);
  }
}

TEST(ReceiveTask, CountsOnlyAudibleSamplesAsNonzero) {
  // Decoded digital silence from an encoder that has settled is exactly zero.
  auto encoder = OpusFrameEncoder::create();
  std::vector<std::uint8_t> buffer(max_packet_bytes);
  std::vector<PacedTrack::Step> steps;
  std::vector<float> silence(960, 0.0f);
  auto warm = media_test::tone(440, 0.5f, 960 * 20);
  for (std::size_t i = 0; i < 20; ++i)
    (void)(*encoder)->encode(std::span<const float>(warm).subspan(i * 960, 960), buffer);
  for (std::uint16_t i = 0; i < 30; ++i) (void)(*encoder)->encode(silence, buffer);
  for (std::uint16_t i = 0; i < 5; ++i) {
    auto n = (*encoder)->encode(silence, buffer);
    std::vector<std::uint8_t> payload(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
    steps.push_back({std::chrono::milliseconds(20 * i), media_test::rtp(i, std::move(payload))});
  }
  ReceiveRun run(std::move(steps), true);
  EXPECT_EQ(run.counts.received, 5u);
  EXPECT_EQ(run.counts.decoded_samples, 5u * 960);
  EXPECT_EQ(run.counts.nonzero_samples, 0u);
}

TEST(ReceiveTask, EndsOnSilenceOrEndOfStreamButNotOnOtherEvents) {
  const auto limit = 300ms;
  std::vector<PacedTrack::Step> chatter;
  for (int i = 0; i < 12; ++i) chatter.push_back({0ms, OtherTrackEvent{}, 100ms});  // 1.2 s > limit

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
  steps.push_back({20ms, media_test::rtp(2, {0x03, 0x00})});
  steps.push_back({40ms, media_test::rtp(3, media_test::opus_tone_packets(440, 1)[0])});
  ReceiveRun run(std::move(steps), true);
  EXPECT_EQ(run.errors, std::vector<std::string>{"Speaker receive failed: corrupted stream"});
  EXPECT_EQ(run.counts.received, 1u);
}

// With nobody taking turns, the task plays out itself, a frame every 20 ms
// of real time, in sequence order; a sink that refuses is not a failure.
TEST(ReceiveTask, WithNoDeviceItPlaysOutItself) {
  for (bool accepts : {true, false}) {
    SCOPED_TRACE(accepts ? "the sink takes every frame" : "the sink refuses every frame");
    platform::Runtime runtime(2);
    auto [errors_tx, errors_rx] = platform::make_channel<std::string>();
    auto counts = std::make_shared<CountsCell>();
    auto payloads = media_test::opus_tone_packets(440, 3);
    std::vector<ScriptedTrack::Step> steps = {{0ms, media_test::rtp(1, payloads[0])},
                                              {0ms, media_test::rtp(3, payloads[2])},
                                              {0ms, media_test::rtp(2, payloads[1])}};
    auto played = std::make_shared<std::vector<std::vector<float>>>();
    std::mutex lock;
    // The track stays open and silent: the silence limit ends the task,
    // long after the three frames' turns.
    runtime.block_on(run_receive_task({[&, played, accepts](std::vector<float> s) {
                                         std::lock_guard guard(lock);
                                         played->push_back(std::move(s));
                                         return accepts;
                                       },
                                       std::move(errors_tx), counts,
                                       std::make_shared<ScriptedTrack>(std::move(steps), false), {}, 2s}));
    EXPECT_EQ(media_test::drain(errors_rx), std::vector<std::string>{silent});
    EXPECT_EQ(counts->snapshot().received, 3u);
    EXPECT_EQ(counts->snapshot().concealed, 0u);
    std::lock_guard guard(lock);
    ASSERT_GE(played->size(), 3u);
    const auto expected = decoded(3, {0, 1, 2});
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*played)[i], expected[i]) << "turn " << i;
  }
}

TEST(ReceiveTask, StopsWhenAbortedWithoutReportingAnything) {
  platform::Runtime runtime(2);
  auto [errors_tx, errors_rx] = platform::make_channel<std::string>();
  auto payloads = media_test::opus_tone_packets(440, 2);
  auto track = std::make_shared<ScriptedTrack>(
      std::vector<ScriptedTrack::Step>{{0ms, media_test::rtp(1, payloads[0])}, {0ms, media_test::rtp(2, payloads[1])}},
      false);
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
