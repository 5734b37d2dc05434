// The continuity meter on tones made here, with cuts put in on purpose: each
// cut must count once, where it was made, and nothing else may count.
#include "support/continuity.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {
namespace {

constexpr double rate_hz = 48000;
constexpr std::size_t ms = 48;  // samples per millisecond
constexpr std::size_t second = 48000;
constexpr double pi = std::numbers::pi;

using Samples = std::vector<float>;

// amplitude · sin(2π·hz·i/rate + phase) for samples [from, end) of `x`.
void write_tone(Samples& x, double hz, double amplitude, std::size_t from, std::size_t end,
                double phase_rad = 0) {
  // The phase counts from sample 0 of `x`, not from `from`. Rewriting a tail with the phase it
  // already has therefore changes nothing, and another phase makes a jump exactly at `from`.
  for (std::size_t i = from; i < end && i < x.size(); ++i)
    x[i] = static_cast<float>(amplitude *
                              std::sin(2 * pi * hz * static_cast<double>(i) / rate_hz + phase_rad));
}

Samples tone(double hz, double amplitude, std::size_t length, double phase_rad = 0) {
  Samples x(length);
  write_tone(x, hz, amplitude, 0, length, phase_rad);
  return x;
}

// Unlike write_tone this does not clip: at + length must lie within `x`.
void zero(Samples& x, std::size_t at, std::size_t length) {
  std::fill(x.begin() + static_cast<std::ptrdiff_t>(at),
            x.begin() + static_cast<std::ptrdiff_t>(at + length), 0.0f);
}

// Shortens `x`, so every position after the cut moves down by `length`; a test with several cuts
// has to drop last.
void drop(Samples& x, std::size_t at, std::size_t length) {
  x.erase(x.begin() + static_cast<std::ptrdiff_t>(at),
          x.begin() + static_cast<std::ptrdiff_t>(at + length));
}

// The `length` samples before `at` played again at `at`.
void repeat(Samples& x, std::size_t at, std::size_t length) {
  // Copied first because vector::insert may not take its range from the vector itself. Needs at >=
  // length.
  const Samples again(x.begin() + static_cast<std::ptrdiff_t>(at - length),
                      x.begin() + static_cast<std::ptrdiff_t>(at));
  x.insert(x.begin() + static_cast<std::ptrdiff_t>(at), again.begin(), again.end());
}

std::string where(const Continuity& c) {
  return "events at samples " + ::testing::PrintToString(c.event_samples) + ", " +
         std::to_string(c.tone_seconds) + " s of tone";
}

// Each cut is made on a 10 s tone at `at` and returns where events must be
// found. `at` takes several places within a 5 ms block, since a cut lands
// anywhere in a real recording.
struct Cut {
  const char* name;
  // Edits the tone in place, perhaps changing its length, and returns the expected events in
  // rising order.
  std::function<std::vector<std::size_t>(Samples&, double hz, double amplitude, std::size_t at)>
      make;
};

TEST(Continuity, EachCutInASteadyToneCountsOnceWhereItWasMade) {
  const std::vector<Cut> cuts = {
      {"no cut", [](Samples&, double, double, std::size_t) { return std::vector<std::size_t>{}; }},
      {"10 ms of zeros",
       [](Samples& x, double, double, std::size_t at) {
         zero(x, at, 10 * ms);
         return std::vector{at};
       }},
      {"2 ms of zeros",
       [](Samples& x, double, double, std::size_t at) {
         zero(x, at, 2 * ms);
         return std::vector{at};
       }},
      {"2.67 ms dropped",
       [](Samples& x, double, double, std::size_t at) {
         // 128 samples are 1.17 periods at 440 Hz and 2.35 at 880 Hz, so the tone resumes about
         // 0.17 or 0.35 of a turn ahead. A drop of whole periods would leave no break to find.
         drop(x, at, 128);
         return std::vector{at};
       }},
      {"a 5 ms block played twice",
       [](Samples& x, double, double, std::size_t at) {
         // The 240 samples hold 2.2 periods at 440 Hz and 4.4 at 880 Hz, so the repeat does not
         // join up with the tone before it.
         repeat(x, at, 5 * ms);
         return std::vector{at};
       }},
      {"sign flipped",
       [](Samples& x, double hz, double amplitude, std::size_t at) {
         write_tone(x, hz, amplitude, at, x.size(), pi);
         return std::vector{at};
       }},
      {"phase jumps by a quarter turn",
       [](Samples& x, double hz, double amplitude, std::size_t at) {
         write_tone(x, hz, amplitude, at, x.size(), pi / 2);
         return std::vector{at};
       }},
      {"100 ms dropout, the tone back at another phase",
       [](Samples& x, double hz, double amplitude, std::size_t at) {
         // The tail is rewritten before the zeros go in; the other way round the tone would fill
         // the gap again. The dropout has two edges but must count as one event.
         write_tone(x, hz, amplitude, at, x.size(), 2.0);
         zero(x, at, 100 * ms);
         return std::vector{at};
       }},
      {"five cuts of every kind 200 ms apart",
       [](Samples& x, double hz, double amplitude, std::size_t at) {
         std::vector<std::size_t> expected;
         // The cuts are made from left to right, because each write_tone replaces everything up to
         // the end of the recording and would wipe out a later cut made before it.
         for (std::size_t i = 0; i < 5; ++i) expected.push_back(at + i * 200 * ms);
         zero(x, expected[0], 2 * ms);
         write_tone(x, hz, amplitude, expected[1], x.size(), pi / 2);
         zero(x, expected[2], 10 * ms);
         // Phases are relative to the original tone, and the tail is already a quarter turn on
         // from the second cut. Adding pi to that quarter makes this cut a sign flip.
         write_tone(x, hz, amplitude, expected[3], x.size(), pi / 2 + pi);
         drop(x, expected[4], 128);
         return expected;
       }},
      {"two cuts 20 ms apart",
       [](Samples& x, double hz, double amplitude, std::size_t at) {
         // Only the first cut is expected: events as close as 20 ms count as one, while the 200 ms
         // of the case above keeps them apart.
         write_tone(x, hz, amplitude, at + 20 * ms, x.size(), pi / 2);
         zero(x, at, 2 * ms);
         return std::vector{at};
       }},
      {"gain falls from 0.5 to 0.4 of the tone",
       [](Samples& x, double, double, std::size_t at) {
         // A change of level without a break in phase is no click.
         for (std::size_t i = at; i < x.size(); ++i) x[i] *= 0.8f;
         return std::vector<std::size_t>{};
       }},
  };
  for (const auto& cut : cuts) {
    for (double hz : {440.0, 880.0}) {
      // The second level is quieter than a call delivers: gaps are judged
      // against the tone's own level, not a fixed one.
      for (double amplitude : {0.5, 0.05}) {
        // A 5 ms block is 240 samples and 3 s is exactly 600 blocks, so these are true offsets
        // into a block: its start, two places inside and its last sample.
        for (std::size_t in_block : {0, 61, 120, 239}) {
          SCOPED_TRACE(std::string(cut.name) + " at " + std::to_string(hz) + " Hz, amplitude " +
                       std::to_string(amplitude) + ", " + std::to_string(in_block) +
                       " samples into a block");
          Samples x = tone(hz, amplitude, 10 * second);
          const auto expected = cut.make(x, hz, amplitude, 3 * second + in_block);
          const Continuity found = measure_continuity(x, hz);
          // An assertion, since the loop below indexes event_samples by the expected count.
          ASSERT_EQ(found.events(), expected.size()) << where(found);
          for (std::size_t i = 0; i < expected.size(); ++i) {
            // An event may be reported from 5 ms before to 15 ms after its cut. The 5 ms is added
            // on the left instead of subtracted on the right, so the unsigned values cannot wrap.
            EXPECT_GE(found.event_samples[i] + 5 * ms, expected[i]) << where(found);
            EXPECT_LE(found.event_samples[i], expected[i] + 15 * ms) << where(found);
          }
          // The longest gap, 100 ms, leaves 9.9 s of tone; the rest is slack for blocks the cuts
          // touch. The upper limit uses the length after the cut, because the repeated block makes
          // 10.005 s.
          EXPECT_GT(found.tone_seconds, 9.8);
          EXPECT_LE(found.tone_seconds, static_cast<double>(x.size()) / rate_hz);
        }
      }
    }
  }
}

// What is not the tone, and the tone starting or stopping, counts nothing.
TEST(Continuity, OnlyWhereTheToneIsPresentIsExamined) {
  struct Case {
    const char* name;
    std::function<Samples(double hz, std::size_t at)> make;
    double tone_seconds;
  };
  const std::vector<Case> cases = {
      {"a 4 s mute, cut off and back at another phase",
       [](double hz, std::size_t at) {
         Samples x = tone(hz, 0.5, 10 * second);
         write_tone(x, hz, 0.5, at + 4 * second, x.size(), 2.0);
         zero(x, at, 4 * second);
         return x;
       },
       6},
      {"a 4 s mute with 5 ms fades",
       [](double hz, std::size_t at) {
         Samples x = tone(hz, 0.5, 10 * second);
         write_tone(x, hz, 0.5, at + 4 * second, x.size(), 2.0);
         // Both fades run outwards from the mute: the factor is 0 at the samples next to it and
         // 239/240 at the far ends, 5 ms away.
         for (std::size_t i = 0; i < 5 * ms; ++i) {
           const auto fade = static_cast<float>(i) / (5 * ms);
           x[at - 1 - i] *= fade;
           x[at + 4 * second + i] *= fade;
         }
         zero(x, at, 4 * second);
         return x;
       },
       6},
      {"silence before and after",
       [](double hz, std::size_t at) {
         Samples x(10 * second);
         // The tone covers 8 s, from 1 s to 9 s plus the offset, so there is silence on both sides
         // within the 10 s.
         write_tone(x, hz, 0.5, at - 2 * second, at + 6 * second);
         return x;
       },
       8},
      {"a tone of another frequency",
       [](double hz, std::size_t) { return tone(hz * 1.5, 0.5, 10 * second); }, 0},
      {"silence", [](double, std::size_t) { return Samples(10 * second); }, 0},
      {"quiet noise",
       [](double, std::size_t) {
         // A fixed seed gives the same noise on every run.
         std::mt19937 random(7);
         std::normal_distribution<float> noise(0, 0.002f);
         Samples x(10 * second);
         for (auto& s : x) s = noise(random);
         return x;
       },
       0},
      {"less than a block of the tone", [](double hz, std::size_t) { return tone(hz, 0.5, 200); },
       0},
  };
  for (const auto& c : cases) {
    for (double hz : {440.0, 880.0}) {
      for (std::size_t in_block : {0, 61, 120, 239}) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(hz) + " Hz, " +
                     std::to_string(in_block) + " samples into a block");
        const Continuity found = measure_continuity(c.make(hz, 3 * second + in_block), hz);
        EXPECT_EQ(found.events(), 0u) << where(found);
        // The tolerance is six 5 ms blocks, for those only partly filled where the tone starts or
        // stops.
        EXPECT_NEAR(found.tone_seconds, c.tone_seconds, 0.03);
        // With no tone examined the rate must come out as 0, not as the NaN of 0 / 0.
        if (c.tone_seconds == 0) {
          EXPECT_EQ(found.clicks_per_minute(), 0);
        }
      }
    }
  }
}

// A recording through a real audio path is never the pure tone: coding
// noise, and a clock a little off the nominal rate.
TEST(Continuity, NoiseAndASlightlyOffClockAreNoClicks) {
  struct Case {
    const char* name;
    // The tone's own rms is 0.5 / √2 = 0.354, so 0.016 lies 27 dB below it.
    double noise_rms;
    // 200 ppm of 440 Hz is 0.088 Hz, which adds up to 0.88 of a turn over 10 s: a slow drift that
    // must not be taken for a jump.
    double rate_error;  // the tone's frequency off by this share
  };
  const Case cases[] = {
      {"noise 27 dB below the tone", 0.016, 0},
      {"the tone 200 ppm fast", 0, 200e-6},
      {"the tone 200 ppm slow, with noise", 0.016, -200e-6},
  };
  for (const auto& c : cases) {
    for (double hz : {440.0, 880.0}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(hz) + " Hz");
      Samples x = tone(hz * (1 + c.rate_error), 0.5, 10 * second);
      std::mt19937 random(11);
      // normal_distribution requires a positive deviation, so the cases without noise pass 1 and
      // never draw from it.
      std::normal_distribution<double> noise(0, c.noise_rms > 0 ? c.noise_rms : 1);
      if (c.noise_rms > 0)
        for (auto& s : x) s += static_cast<float>(noise(random));
      const Continuity found = measure_continuity(x, hz);
      EXPECT_EQ(found.events(), 0u) << where(found);
      EXPECT_GT(found.tone_seconds, 9.9);
    }
  }
}

TEST(Continuity, ClicksPerMinuteAreOverTheToneExaminedNotTheWholeRecording) {
  // 20 s recorded: 5 s of tone, a 10 s mute, 5 s of tone, with two cuts in
  // each stretch of tone: four events in 10 s of tone.
  Samples x = tone(440, 0.5, 20 * second);
  zero(x, 5 * second, 10 * second);
  for (std::size_t at : {1 * second, 3 * second, 16 * second, 18 * second}) zero(x, at, 2 * ms);
  const Continuity found = measure_continuity(x, 440);
  ASSERT_EQ(found.events(), 4u) << where(found);
  EXPECT_NEAR(found.tone_seconds, 10, 0.03);
  // Four events in 10 s make 24 a minute; divided by the whole 20 s they would make 12.
  EXPECT_NEAR(found.clicks_per_minute(), 24, 0.1);
}

TEST(Continuity, RefusesFrequenciesItCannotFollow) {
  const Samples x = tone(440, 0.5, second);
  // 23000 Hz is refused although it is below half the sample rate, and NaN although it compares
  // false with any limit.
  for (double hz : {0.0, 100.0, 23000.0, -440.0, std::nan("")}) {
    SCOPED_TRACE(hz);
    EXPECT_THROW(measure_continuity(x, hz), std::invalid_argument);
  }
}

}  // namespace
}  // namespace test_support
