// The playback thread on the real playback ring: the test thread plays the
// device's part (PlaybackSide::process) and stands in for the stream's health
// with a flag.
#include "voice_audio/engine/playback_thread.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "engine_test_support.hpp"
#include "voice_audio/engine/concealment_join.hpp"
#include "voice_audio/engine/playout_cushion.hpp"
#include "voice_audio/engine/samples.hpp"

namespace voice_audio {
namespace {

using namespace testing;
using call_privacy::Control;
using clock = std::chrono::steady_clock;

// Everything run_playback needs, with the test thread as the other side of both the queue and the
// ring. The queue exists from construction, so a test can send lists, set a frame source or stop
// the call before start() brings the thread up. Control comes first because the initialisers of
// later members read it.
struct PlaybackRig {
  std::shared_ptr<Control> control = Control::create();
  SidetonePath sidetone{control->read()};
  EchoPath no_echo{nullptr, control->read()};
  std::shared_ptr<PlaybackSide> side = std::make_shared<PlaybackSide>(control, sidetone, no_echo);
  std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
  // start() copies this function, so a test that wants another health check must replace it before
  // starting.
  std::function<bool()> stream_gone = [gone = gone] { return gone->load(); };
  std::shared_ptr<ErrorSlot> errors = std::make_shared<ErrorSlot>();
  std::optional<PlaybackSender> sender;
  std::optional<PlaybackReceiver> receiver;
  TestThread thread;

  PlaybackRig() {
    auto [s, r] = make_playback_queue();
    sender.emplace(std::move(s));
    receiver.emplace(std::move(r));
  }
  PlaybackRig(const PlaybackRig&) = delete;
  PlaybackRig& operator=(const PlaybackRig&) = delete;
  // The join comes last: until the call is stopped or the sender dropped, the thread has no reason
  // to end and the join would wait on it. This also cleans up after an ASSERT that leaves a test
  // early.
  ~PlaybackRig() {
    control->stop();
    sender.reset();
    thread.join();
  }

  void start() {
    // The captures are made on the test thread; the thread then owns the receiver and shares the
    // rest. The lambda is mutable so that the queue can be moved on into run_playback. Call
    // start() once, as the receiver is gone afterwards.
    thread = TestThread([side = side, gone = stream_gone, control = control,
                         queue = std::move(*receiver), errors = errors]() mutable {
      run_playback(side, gone, control, std::move(queue), errors);
    });
    receiver.reset();
  }

  // Waits until the thread has put `samples` in the ring.
  bool ring_holds(std::size_t samples) {
    // This is the level at the moment, not a running total: samples already taken by play() no
    // longer count.
    return wait_until([&] { return side->ring.size() >= samples; });
  }
};

// Converts with the engine's own float_to_sample, so comparisons can be exact.
std::vector<std::int16_t> as_played(std::span<const float> samples) {
  std::vector<std::int16_t> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) out[i] = float_to_sample(samples[i]);
  return out;
}

std::vector<std::int16_t> slice(const std::vector<std::int16_t>& v, std::size_t from, std::size_t n) {
  return {v.begin() + std::ptrdiff_t(from), v.begin() + std::ptrdiff_t(from + n)};
}

// With an even n the samples sum to zero although each has magnitude a, so a level taken as a
// plain average would mistake the list for silence.
std::vector<float> alternating(std::size_t n, float a) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i % 2 == 0 ? a : -a;
  return v;
}

// The first list waits behind silence up to the two-frame cushion; after
// that, lists of any length are played back to back, sample for sample.
TEST(PlaybackThread, ReceivedListsReachTheDeviceUnchangedWhateverTheirLength) {
  PlaybackRig rig;
  rig.start();
  std::vector<float> short_list(100), long_list(2000);
  // Both lists are ramps whose neighbouring samples differ after conversion, so a lost, repeated
  // or swapped sample shows in the comparison.
  for (std::size_t i = 0; i < short_list.size(); ++i) short_list[i] = 0.01f * float(i) - 0.5f;
  for (std::size_t i = 0; i < long_list.size(); ++i) long_list[i] = 0.9f - 0.0009f * float(i);
  ASSERT_TRUE(rig.sender->try_send(short_list));
  ASSERT_TRUE(rig.sender->try_send(long_list));

  // The 100 samples of the first list count towards the cushion of 1920, which leaves 1820 of
  // silence ahead of them. With the 2000 of the second list the total is 3920.
  constexpr std::size_t cushion_silence = 2 * 960 - 100;
  const std::size_t total = cushion_silence + short_list.size() + long_list.size();
  ASSERT_TRUE(rig.ring_holds(total));
  const auto out = play(*rig.side, total);
  EXPECT_EQ(slice(out, 0, cushion_silence), std::vector<std::int16_t>(cushion_silence, 0));
  EXPECT_EQ(slice(out, cushion_silence, short_list.size()), as_played(short_list));
  EXPECT_EQ(slice(out, cushion_silence + short_list.size(), long_list.size()), as_played(long_list));
  EXPECT_EQ(rig.errors->read(), std::nullopt);
}

// Once lists have started, a run dry of them is filled with silence, a
// frame at a time, never a device left short; after a while of it the next
// list fades in instead of starting with a jump.
TEST(PlaybackThread, LateListsAreFilledWithSilenceAndTheNextFadesIn) {
  PlaybackRig rig;
  rig.start();
  ASSERT_TRUE(rig.sender->try_send(std::vector<float>(960, 0.5f)));
  ASSERT_TRUE(rig.ring_holds(1920));
  const auto before = play(*rig.side, 1920);
  EXPECT_EQ(slice(before, 960, 960), std::vector<std::int16_t>(960, 16383));

  std::vector<std::int16_t> gap;
  while (gap.size() < 8 * 960) {
    ASSERT_TRUE(rig.ring_holds(1)) << "the thread stopped filling the gap";
    // Takes just what the ring holds. The test is the ring's one reader, so the level cannot fall
    // in between and the test causes no underrun of its own.
    const auto part = play(*rig.side, rig.side->ring.size());
    gap.insert(gap.end(), part.begin(), part.end());
  }
  EXPECT_EQ(gap, std::vector<std::int16_t>(gap.size(), 0));
  EXPECT_EQ(rig.side->underruns.load(), 0u) << "silence is played, the device never runs short";

  // Silence already waiting is played ahead of the new list, so the list is looked for from this
  // offset.
  const auto before_return = rig.side->ring.size();
  ASSERT_TRUE(rig.sender->try_send(std::vector<float>(960, 0.5f)));
  ASSERT_TRUE(rig.ring_holds(before_return + 960));
  const auto back = slice(play(*rig.side, before_return + 960), before_return, 960);
  EXPECT_LE(back.front(), 200) << "it starts near silence";
  // The list is a constant 0.5, so any rise comes from the fade: the samples must not fall during
  // it and must stay at 16383 after it.
  EXPECT_TRUE(std::is_sorted(back.begin(), back.begin() + join_fade_samples));
  EXPECT_EQ(slice(back, join_fade_samples, 960 - join_fade_samples),
            std::vector<std::int16_t>(960 - join_fade_samples, 16383));
}

// A frame source (the call's jitter buffer) is taken from each time the audio
// ahead of the device runs low: what it gives reaches the device unchanged and
// back to back, and the ring never holds much more than a turn.
TEST(PlaybackThread, AFrameSourceIsTakenFromJustBeforeTheDeviceRunsShort) {
  struct Case {
    const char* name;
    std::size_t turn;  // samples each turn gives
  };
  const Case cases[] = {{"turns of a frame", 960}, {"turns of half a frame", 480}, {"turns of 2160", 2160}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlaybackRig rig;
    // Shared, so that copies of the source go on with one count.
    auto taken = std::make_shared<std::atomic<std::size_t>>(0);
    rig.sender->set_frame_source([taken, n = c.turn](std::span<float> out) {
      // Each turn counts up, so that order and gaps show.
      const std::size_t first = taken->fetch_add(n);
      // The pattern repeats every 1000 samples, which none of the turn lengths is a multiple of.
      // The second turn of 960 starts at 0.48 rather than 0, so a turn lost or played twice breaks
      // the sequence.
      for (std::size_t i = 0; i < n; ++i) out[i] = float((first + i) % 1000) / 2000.0f;
      return n;
    });
    rig.start();
    std::vector<std::int16_t> heard;
    for (int cycle = 0; cycle < 400; ++cycle) {  // about two seconds of device time
      // Waiting for a whole cycle before playing it keeps a slow machine from causing an underrun
      // here.
      ASSERT_TRUE(wait_until([&] { return rig.side->ring.size() >= stream_quantum_samples; }))
          << "the thread stopped taking turns";
      // A turn taken at or below the low water mark can lift the level to that mark plus one turn
      // at most.
      EXPECT_LE(rig.side->ring.size(), cushion_low_water_samples + c.turn) << "cycle " << cycle;
      const auto part = play(*rig.side, stream_quantum_samples);
      heard.insert(heard.end(), part.begin(), part.end());
    }
    for (std::size_t i = 0; i < heard.size(); ++i) {
      // Counting starts at the first sample heard: a source's audio has no cushion of silence
      // ahead of it, unlike the first list.
      if (heard[i] != float_to_sample(float(i % 1000) / 2000.0f)) {
        ADD_FAILURE() << "sample " << i << " is " << heard[i];
        // One slip shifts all that follows, so the first mismatch is enough to report.
        break;
      }
    }
    EXPECT_EQ(rig.side->underruns.load(), 0u);
  }
}

TEST(PlaybackThread, AFrameSourceWithNothingYetLeavesTheDeviceToSilence) {
  PlaybackRig rig;
  auto asked = std::make_shared<std::atomic<int>>(0);
  rig.sender->set_frame_source([asked](std::span<float>) {
    ++*asked;
    return std::size_t{0};
  });
  rig.start();
  ASSERT_TRUE(wait_until([&] { return asked->load() >= 3; })) << "the source is asked again and again";
  // play() fills its buffer with 0x5555 beforehand, so zeros here were written by the side.
  EXPECT_EQ(play(*rig.side, 960), std::vector<std::int16_t>(960, 0));
  EXPECT_EQ(rig.side->underruns.load(), 0u) << "nothing has played yet: not an underrun";
  EXPECT_FALSE(rig.side->started.load());
}

// Three frames wait (the cushion's two and one more) when a list arrives:
// it is left out if nobody could hear it. A marker list follows.
TEST(PlaybackThread, NearSilentListsAreDroppedWhenTooMuchWaits) {
  struct Case {
    const char* name;
    std::vector<float> list;
    bool underrun_first;  // the device ran dry just before: the cushion grew
    bool kept;
  };
  // An amplitude of 0.001 is -60 dBFS and 0.01 is -40 dBFS; the limit for dropping lies between
  // them.
  const Case cases[] = {
      {"silence", std::vector<float>(960, 0.0f), false, false},
      {"-60 dBFS", alternating(960, 0.001f), false, false},
      {"quiet but audible, averaging zero", alternating(960, 0.01f), false, true},
      {"silence behind a cushion grown by an underrun", std::vector<float>(960, 0.0f), true, true},
  };
  // At 2880 samples the start is longer than the 1920 cushion, so no silence goes ahead of it and
  // it begins at offset 0.
  const std::vector<float> start(3 * 960, 0.5f), marker(960, 0.25f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlaybackRig rig;
    rig.start();
    ASSERT_TRUE(rig.sender->try_send(start));
    ASSERT_TRUE(rig.ring_holds(start.size()));
    // Raises the count without draining the ring, so the same 2880 samples wait but the cushion
    // has grown. It must happen before the list is sent, or the list could be judged against the
    // old cushion.
    if (c.underrun_first) rig.side->underruns.fetch_add(1);
    ASSERT_TRUE(rig.sender->try_send(c.list));
    ASSERT_TRUE(rig.sender->try_send(marker));

    const std::size_t total = start.size() + (c.kept ? c.list.size() : 0) + marker.size();
    ASSERT_TRUE(rig.ring_holds(total));
    const auto out = play(*rig.side, total);
    if (c.kept) {
      EXPECT_EQ(slice(out, start.size(), c.list.size()), as_played(c.list));
    }
    // In the dropped cases this is the proof: the total is 3840 and the marker must sit at 2880,
    // right behind the start, where a kept list would have been.
    EXPECT_EQ(slice(out, total - marker.size(), marker.size()), as_played(marker));
  }
}

TEST(PlaybackThread, AStreamThatGoesIsReportedOnlyWhileTheCallLives) {
  struct Case {
    const char* name;
    bool goes_as_the_call_stops;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"the stream goes during the call", false, playback_stopped_text},
      {"the stream goes as the call stops", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlaybackRig rig;
    if (c.goes_as_the_call_stops) {
      // Stopping the call inside the check itself fixes the order: by the time the thread hears
      // that the stream is gone, the call is already over. A stop from the test thread could come
      // too early or too late.
      rig.stream_gone = [control = rig.control, gone = rig.gone] {
        if (!gone->load()) return false;
        control->stop();
        return true;
      };
    }
    rig.start();
    ASSERT_TRUE(rig.sender->try_send(std::vector<float>(960, 0.5f)));
    ASSERT_TRUE(rig.ring_holds(1920));
    rig.gone->store(true);
    ASSERT_TRUE(rig.thread.ended_within());
    EXPECT_EQ(rig.errors->read(), c.error);
  }
}

TEST(PlaybackThread, EndsWhenEverySenderIsGone) {
  PlaybackRig rig;
  rig.start();
  PlaybackSender copy = *rig.sender;
  rig.sender.reset();
  ASSERT_TRUE(copy.try_send(std::vector<float>(960, 0.25f)));
  EXPECT_TRUE(rig.ring_holds(1920)) << "a copy still holds the queue open";
  { PlaybackSender gone = std::move(copy); }
  // The last sender went with the scope above and the call has not been stopped, so the closed
  // queue alone ends the thread, and that is no error.
  EXPECT_TRUE(rig.thread.ended_within());
  EXPECT_EQ(rig.errors->read(), std::nullopt);
}

TEST(PlaybackThread, StoppedBeforeItStartsItWritesNothing) {
  PlaybackRig rig;
  // Queued before the stop, so there is audio the thread could have written had it not looked at
  // the call's state first.
  ASSERT_TRUE(rig.sender->try_send(std::vector<float>(960, 0.25f)));
  rig.control->stop();
  rig.start();
  ASSERT_TRUE(rig.thread.ended_within());
  EXPECT_EQ(rig.side->ring.size(), 0u);
  EXPECT_FALSE(rig.side->started.load());
  EXPECT_EQ(rig.errors->read(), std::nullopt);
}

TEST(PlaybackQueue, BoundedNonBlockingHandOver) {
  auto [sender, receiver] = make_playback_queue();
  // Each list carries its own index, which lets the loop below check the order as well as the
  // number.
  for (std::size_t i = 0; i < playback_queue_capacity; ++i)
    EXPECT_TRUE(sender.try_send(std::vector<float>(1, float(i))));
  EXPECT_FALSE(sender.try_send({9.0f})) << "a full queue drops the list";
  for (std::size_t i = 0; i < playback_queue_capacity; ++i) {
    auto got = receiver.receive_for(0ms);
    ASSERT_TRUE(std::holds_alternative<std::vector<float>>(got));
    EXPECT_EQ(std::get<std::vector<float>>(got), std::vector<float>{float(i)});
  }
  const auto before = clock::now();
  EXPECT_TRUE(std::holds_alternative<TimedOut>(receiver.receive_for(20ms)));
  EXPECT_GE(clock::now() - before, 20ms);
  { auto gone = std::move(receiver); }
  // The queue was emptied above, so this refusal comes from the missing receiver and not from a
  // lack of room.
  EXPECT_FALSE(sender.try_send({1.0f})) << "the playback thread is gone";
}

}  // namespace
}  // namespace voice_audio
