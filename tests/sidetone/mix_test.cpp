/*
 * Checks how sidetone samples are buffered and added to playback samples. One test covers the sum
 * for a single sample, one the feeding side that fills the buffer, and one the playback side that
 * takes from it. Both sides get the last seen word by reference together with the current one;
 * when the two differ, the buffered audio is dropped and the last word is updated. Level 0 and
 * mute empty the buffer as well.
 */
#include "sidetone/mix.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace sidetone {
namespace {

TEST(SidetoneMix, SampleRule) {
  struct Case {
    const char* name;
    float x, m;
    unsigned level;
    float expected;
  };
  const Case cases[] = {
      {"full-scale sidetone at 30 adds 0.3", 0.5f, 1.0f, 30, 0.8f},
      {"the sum is clamped at 1.0", 0.9f, 1.0f, 30, 1.0f},
      {"and at -1.0", -0.9f, -1.0f, 30, -1.0f},
      {"levels above 30 count as 30", 0.5f, 1.0f, 100, 0.8f},
      {"10 percent", 0.0f, -0.5f, 10, -0.05f},
  };
  // The level is a percentage of m: 0.5 + 1.0 * 0.30 = 0.8, while 0.9 + 0.3 = 1.2 is clamped to
  // 1.0. Without the cap at 30, level 100 would give 1.5 and so 1.0 instead of 0.8.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FLOAT_EQ(mix_sample(c.x, c.m, c.level), c.expected);
  }
}

TEST(SidetoneMix, FeedFollowsLevelMuteAndWordChanges) {
  const std::vector<float> frame(960, 0.5f);
  struct Case {
    const char* name;
    std::size_t buffered_before;
    call_privacy::Word last_word, word;
    unsigned level;
    bool muted_now;
    std::size_t buffered_after;
  };
  const Case cases[] = {
      {"sidetone on: the frame is added, keeping 960", 100, 8, 8, 30, false, 960},
      {"sidetone off: the buffer is emptied", 100, 8, 8, 0, false, 0},
      {"muted now: nothing fed, buffer emptied", 100, 8, 8, 30, true, 0},
      {"a word change drops the old samples first", 100, 8, 16, 30, false, 960},
  };
  // The first and last cases both end at 960. In the first, 100 + 960 = 1060 pushes out the oldest
  // 100; in the last, the 100 are dropped beforehand. The size can't tell them apart, which is why
  // the samples are checked too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer b;
    b.append(std::vector<float>(c.buffered_before, 0.25f));
    call_privacy::Word last = c.last_word;
    feed(b, last, c.word, frame, c.level, c.muted_now);
    EXPECT_EQ(last, c.word);
    ASSERT_EQ(b.size(), c.buffered_after);
    // After a word change nothing of the old audio (0.25) is left.
    if (c.word != c.last_word) {
      while (b.size() > 0) ASSERT_EQ(b.take_oldest(), 0.5f);
    }
  }
}

// The result of the callable given to mix. A call can return new values each time, so level and
// mute may change in the middle of a list.
struct State {
  unsigned level;
  bool muted;
};

TEST(SidetoneMix, PlaybackMix) {
  {
    SCOPED_TRACE("level 0 leaves the list exactly as received, even out of range");
    Buffer b;
    b.append(std::vector<float>(10, 1.0f));
    call_privacy::Word last = 8;
    // Adding zero and clamping would turn 1.5 into 1.0, so this value shows that level 0 bypasses
    // the sum altogether.
    std::vector<float> list{1.5f, -0.25f, 0.1f};
    mix(b, last, 8, list, [] { return State{0, false}; });
    EXPECT_EQ(list, (std::vector<float>{1.5f, -0.25f, 0.1f}));
    EXPECT_EQ(b.size(), 0u);
  }
  {
    SCOPED_TRACE("muted: unchanged and the buffer is emptied");
    Buffer b;
    b.append(std::vector<float>(10, 1.0f));
    call_privacy::Word last = 5;
    std::vector<float> list{0.5f, 0.5f};
    mix(b, last, 5, list, [] { return State{30, true}; });
    EXPECT_EQ(list, (std::vector<float>{0.5f, 0.5f}));
    EXPECT_EQ(b.size(), 0u);
  }
  {
    SCOPED_TRACE("oldest samples first; an empty buffer mixes nothing");
    Buffer b;
    b.append(std::vector<float>{1.0f, -1.0f, 0.5f});
    call_privacy::Word last = 8;
    std::vector<float> list(5, 0.5f);
    mix(b, last, 8, list, [] { return State{30, false}; });
    // 0.5 + 0.3, 0.5 - 0.3 and 0.5 + 0.15; then the buffer is empty and the last two samples stay
    // as they were.
    const std::vector<float> expected{0.8f, 0.2f, 0.65f, 0.5f, 0.5f};
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_FLOAT_EQ(list[i], expected[i]) << i;
    EXPECT_EQ(b.size(), 0u);
  }
  {
    SCOPED_TRACE("a word change empties the buffer before mixing");
    Buffer b;
    b.append(std::vector<float>(10, 1.0f));
    call_privacy::Word last = 5;
    std::vector<float> list(3, 0.5f);
    mix(b, last, 8, list, [] { return State{30, false}; });
    // If the ten old samples had survived the word change, these would be 0.8.
    EXPECT_EQ(list, std::vector<float>(3, 0.5f));
    EXPECT_EQ(last, 8u);
  }
  {
    SCOPED_TRACE("state is read for every sample: a mute mid-list stops the mix");
    Buffer b;
    b.append(std::vector<float>(10, 1.0f));
    call_privacy::Word last = 8;
    std::vector<float> list(4, 0.0f);
    int n = 0;
    // The first two calls report unmuted and later ones muted. This relies on one call for each
    // sample: an extra call would leave the second sample at 0.
    mix(b, last, 8, list, [&] { return State{30, ++n > 2}; });
    for (int i = 0; i < 2; ++i) EXPECT_FLOAT_EQ(list[i], 0.3f);
    EXPECT_EQ(list[2], 0.0f);
    EXPECT_EQ(list[3], 0.0f);
    // Two of the ten samples were mixed; the mute threw away the other eight.
    EXPECT_EQ(b.size(), 0u);
  }
}

}  // namespace
}  // namespace sidetone
