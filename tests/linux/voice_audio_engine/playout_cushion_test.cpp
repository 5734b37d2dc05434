/*
 * Replays timed tables of events against a PlayoutCushion and checks its answer after each one. A
 * list of samples may be given leading silence or be dropped, a shortage may ask for concealment,
 * and an underrun only changes the cushion's size in frames. Times are offsets from one clock
 * reading that is handed to the constructor, so nothing sleeps and ten quiet seconds cost nothing.
 * A second table checks how long the playback thread may wait before it looks again.
 */
#include "voice_audio/engine/playout_cushion.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace voice_audio {
namespace {

using namespace std::chrono_literals;
using Clock = PlayoutCushion::Clock;

enum class Event { list, shortage, underrun };

// One row holds the input of a single call and what it must give. list(), shortage() and
// underrun() fill the fields by position, so a field added in the middle shifts the values in all
// three.
struct Step {
  Event event;
  std::chrono::milliseconds at;  // since the cushion was made
  std::size_t waiting;           // samples ahead of the device
  std::size_t samples = 0;       // list: its length
  float rms = 0.1f;              // list: its RMS
  // What the step must give:
  std::size_t silence = 0;  // list: leading silence
  bool yes = false;         // list: dropped; shortage: a frame of concealment due
  unsigned frames = 0;      // the cushion's size afterwards
};

Step list(std::chrono::milliseconds at, std::size_t waiting, std::size_t samples, float rms,
          std::size_t silence, bool drop, unsigned frames) {
  return {Event::list, at, waiting, samples, rms, silence, drop, frames};
}
// The zeros fill fields that only a list uses; conceal lands in yes, which the shortage branch
// compares.
Step shortage(std::chrono::milliseconds at, std::size_t waiting, bool conceal, unsigned frames) {
  return {Event::shortage, at, waiting, 0, 0, 0, conceal, frames};
}
Step underrun(std::chrono::milliseconds at, unsigned frames) {
  return {Event::underrun, at, 0, 0, 0, 0, false, frames};
}

// A frame is 960 samples here and the cushion starts at two, so a first list of 960 needs 1920 -
// 960 = 960 samples of silence, and one of 100 needs 1820.
TEST(PlayoutCushion, StartsGrowsShrinksAndDrops) {
  // Only an RMS below 0.003 counts as near-silent, so quiet may be dropped while loud is kept
  // however much waits.
  constexpr float loud = 0.1f, quiet = 0.001f;
  struct Case {
    const char* name;
    // The steps of a case share one cushion, so their order matters. A late run grows it at its
    // first shortage only; the next list ends the run, which is why the shortage at 70 ms grows it
    // again.
    std::vector<Step> steps;
  };
  // Dropping starts strictly above one frame more than the size: at two frames the bound is 3 *
  // 960 = 2880, so 1920 + 960 stays and 1921 + 960 goes. In the last case the size falls to one
  // before the list is judged, so the bound is 1920 and 1000 + 960 = 1960 exceeds it.
  const Case cases[] = {
      {"the first list waits behind silence up to two frames",
       {list(0ms, 0, 960, loud, 960, false, 2)}},
      {"a first list of two frames or more needs none", {list(0ms, 0, 2000, loud, 0, false, 2)}},
      {"nothing before the first list counts",
       {shortage(0ms, 0, false, 2), underrun(1ms, 2), list(2ms, 0, 100, loud, 1820, false, 2)}},
      {"a late run grows it once, however long it lasts",
       {list(0ms, 0, 960, loud, 960, false, 2), shortage(20ms, 479, true, 3),
        shortage(30ms, 100, true, 3), shortage(40ms, 0, true, 3),
        list(50ms, 1000, 960, loud, 0, false, 3), shortage(70ms, 0, true, 4)}},
      {"480 samples ahead are not yet late",
       {list(0ms, 0, 960, loud, 960, false, 2), shortage(20ms, 480, false, 2)}},
      {"each underrun grows it, up to six frames",
       {list(0ms, 0, 960, loud, 960, false, 2), underrun(1ms, 3), underrun(2ms, 4),
        underrun(3ms, 5), underrun(4ms, 6), underrun(5ms, 6)}},
      {"late runs grow it up to six frames",
       {list(0ms, 0, 960, loud, 960, false, 2), shortage(1ms, 0, true, 3),
        list(2ms, 960, 960, loud, 0, false, 3), shortage(3ms, 0, true, 4),
        list(4ms, 960, 960, loud, 0, false, 4), shortage(5ms, 0, true, 5),
        list(6ms, 960, 960, loud, 0, false, 5), shortage(7ms, 0, true, 6),
        list(8ms, 960, 960, loud, 0, false, 6), shortage(9ms, 0, true, 6)}},
      {"a frame is given back after ten quiet seconds, down to one",
       {list(0ms, 0, 960, loud, 960, false, 2), underrun(1000ms, 3),
        list(10999ms, 960, 960, loud, 0, false, 3), list(11000ms, 960, 960, loud, 0, false, 2),
        list(20999ms, 960, 960, loud, 0, false, 2), list(21000ms, 960, 960, loud, 0, false, 1),
        list(60000ms, 960, 960, loud, 0, false, 1)}},
      {"the quiet time counts from the start when nothing came late",
       {list(0ms, 0, 960, loud, 960, false, 2), list(9999ms, 960, 960, loud, 0, false, 2),
        list(10000ms, 960, 960, loud, 0, false, 1)}},
      {"a near-silent list goes once a frame more than the cushion would wait",
       {list(0ms, 0, 2880, loud, 0, false, 2),
        list(20ms, 1920, 960, quiet, 0, false, 2),     // 2880 after it: kept
        list(40ms, 1921, 960, quiet, 0, true, 2),      // 2881: dropped
        list(60ms, 3000, 960, 0.0f, 0, true, 2),
        list(80ms, 3000, 960, 0.003f, 0, false, 2),    // not below the threshold
        list(100ms, 3000, 960, 0.0029f, 0, true, 2),
        list(120ms, 5000, 960, loud, 0, false, 2)}},   // audible: never dropped
      {"a grown cushion keeps more before dropping",
       {list(0ms, 0, 960, loud, 960, false, 2), underrun(1ms, 3),
        list(20ms, 2880, 960, quiet, 0, false, 3), list(40ms, 2881, 960, quiet, 0, true, 3)}},
      {"a list that shrinks the cushion can itself be the one dropped",
       {list(0ms, 0, 960, loud, 960, false, 2), list(10000ms, 1000, 960, quiet, 0, true, 1)}},
  };
  const auto t0 = Clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made at t0 because the quiet time runs from here when nothing came late; the 9999 ms and
    // 10000 ms rows depend on it.
    PlayoutCushion cushion(t0);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "step " << i);
      const Step& s = c.steps[i];
      const auto now = t0 + s.at;
      switch (s.event) {
        case Event::list: {
          const auto plan = cushion.on_list(s.samples, s.rms, s.waiting, now);
          EXPECT_EQ(plan.leading_silence, s.silence);
          EXPECT_EQ(plan.drop, s.yes);
          EXPECT_TRUE(cushion.started());
          break;
        }
        case Event::shortage:
          EXPECT_EQ(cushion.on_shortage(s.waiting, now), s.yes);
          break;
        case Event::underrun:
          cushion.on_underrun(now);
          break;
      }
      EXPECT_EQ(cushion.frames(), s.frames);
    }
  }
}

// The playback thread looks again just before the audio ahead of the device
// runs down to the low water mark; before the first list it only waits for one.
TEST(PlayoutCushion, WaitLimitFollowsTheAudioAhead) {
  struct Case {
    bool started;
    std::size_t waiting;
    std::chrono::milliseconds limit;
  };
  // Once started, the limit is the audio above 480 samples at 48 per millisecond, held between 1
  // and 20 ms: 576 gives 96 / 48 = 2, 960 gives 10, and 527 is only 47 over, so the floor of 1
  // applies.
  const Case cases[] = {
      {false, 0, 20ms},    {false, 5000, 20ms}, {true, 0, 1ms},     {true, 480, 1ms},
      {true, 527, 1ms},    {true, 576, 2ms},    {true, 960, 10ms},  {true, 1440, 20ms},
      {true, 5000, 20ms},
  };
  const auto t0 = Clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.started ? "started, " : "not started, ") << c.waiting
                                      << " samples ahead");
    PlayoutCushion cushion(t0);
    // This list only marks the cushion as started; the limit comes from the waiting count passed
    // below, not from these 960 samples.
    if (c.started) (void)cushion.on_list(960, 0.1f, 0, t0);
    EXPECT_EQ(cushion.wait_limit(c.waiting), c.limit);
  }
}

}  // namespace
}  // namespace voice_audio
