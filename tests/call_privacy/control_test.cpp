/*
 * Checks the word through which a call's mute and stop state reaches its readers, and the rule
 * that uses it to silence captured audio. Bit 0 says muted, bit 1 says stopped, and the bits above
 * count the mute changes, so a change adds 4. A frame keeps the word read at its capture as its
 * stamp. It stays audible only if the word is still the same later and shows neither bit.
 */
#include "call_privacy/control.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "call_privacy/captured_frame.hpp"

namespace call_privacy {
namespace {

TEST(Control, WordFollowsMuteChangesAndStop) {
  enum class Op { mute, unmute, stop };
  struct Step {
    Op op;
    Word expected;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"call started muted", {{Op::mute, 5}}},
      {"unmute after a muted start", {{Op::mute, 5}, {Op::unmute, 8}}},
      {"setting the same state changes nothing", {{Op::unmute, 0}, {Op::mute, 5}, {Op::mute, 5}}},
      {"mute and unmute within one frame still moves the word by 8",
       {{Op::mute, 5}, {Op::unmute, 8}, {Op::mute, 13}, {Op::unmute, 16}}},
      {"stop sets bit 1 and repeats harmlessly", {{Op::stop, 2}, {Op::stop, 2}}},
      {"mute changes after stop keep the stopped bit",
       {{Op::mute, 5}, {Op::stop, 7}, {Op::unmute, 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto control = Control::create();
    EXPECT_EQ(control->read(), 0u);
    // The word is checked after each step, not just at the end. In the last case, mute gives 4 + 1
    // = 5, stop adds 2 for 7, and unmute gives 2 * 4 + 2 = 10.
    for (const auto& step : c.steps) {
      switch (step.op) {
        case Op::mute:
          control->set_muted(true);
          break;
        case Op::unmute:
          control->set_muted(false);
          break;
        case Op::stop:
          control->stop();
          break;
      }
      EXPECT_EQ(control->read(), step.expected);
    }
  }
}

// Concurrent writers never leave a word a reader could see half-changed: the
// muted bit always equals the parity of the change count, and the count only
// grows.
TEST(Control, ConcurrentMuteChangesAreAtomic) {
  auto control = Control::create();
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  // How often the state really flips depends on how the two threads interleave, so no final count
  // can be expected, only the match between count and muted bit.
  for (bool muted : {true, false}) {
    writers.emplace_back([&, muted] {
      for (int i = 0; i < 100000; ++i) control->set_muted(muted);
    });
  }
  std::size_t violations = 0;
  Word last_count = 0;
  std::thread reader([&] {
    while (!done.load()) {
      const Word w = control->read();
      const Word count = w / change_step;
      // For example, 5 has count 1 and is muted, while 8 has count 2 and is not.
      if ((count % 2 == 1) != is_muted(w) || count < last_count) ++violations;
      last_count = count;
    }
  });
  // The writers finish first so that the reader runs alongside them to the end. The plain
  // violations counter is read after the reader has been joined.
  for (auto& t : writers) t.join();
  done.store(true);
  reader.join();
  EXPECT_EQ(violations, 0u);
  const Word w = control->read();
  EXPECT_EQ((w / change_step) % 2 == 1, is_muted(w));
  EXPECT_FALSE(is_stopped(w));
}

TEST(Silencing, RuleAtBothPoints) {
  struct Case {
    const char* name;
    Word stamp;
    Word now;
    bool silenced;
  };
  const Case cases[] = {
      {"same live word", 8, 8, false},
      {"fresh call", 0, 0, false},
      {"muted since capture", 0, 5, true},
      {"captured muted, still muted", 5, 5, true},
      {"captured muted, unmuted since", 5, 8, true},
      {"muted and unmuted since capture", 8, 16, true},
      {"stopped since capture", 8, 10, true},
      {"captured and checked after stop", 10, 10, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(must_silence(c.stamp, c.now), c.silenced);
    // Samples of 0.25 make zeroing visible. Silencing must keep both the frame's length and its
    // stamp.
    CapturedFrame frame{std::vector<float>(frame_samples, 0.25f), c.stamp};
    EXPECT_EQ(apply_silencing(frame, c.now), c.silenced);
    ASSERT_EQ(frame.samples.size(), frame_samples);
    for (float s : frame.samples) ASSERT_EQ(s, c.silenced ? 0.0f : 0.25f);
    EXPECT_EQ(frame.stamp, c.stamp);
  }
}

}  // namespace
}  // namespace call_privacy
