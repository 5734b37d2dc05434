// The suppressor after the filter, fed directly at 16 kHz: what it lowers (the
// echo the filter reports left, a bin the filter raised above what the
// microphone picked up) and what it passes (a voice with no echo predicted).
#include "voice_audio/echo/suppressor.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/speech_like.hpp"

namespace voice_audio::echo {
namespace {

using test_support::level_db;

constexpr std::size_t rate = 16000;
constexpr std::size_t hop = Suppressor::hop_samples;

std::vector<float> voice(std::size_t n, std::uint32_t seed) {
  const auto wide = test_support::speech_like(3 * n, -24, seed);
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = wide[3 * i];  // below 3.4 kHz: no aliasing
  return v;
}

std::vector<float> tone(std::size_t n, double hz, double rms) {
  const auto wide = test_support::sine(3 * n, hz, rms);
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = wide[3 * i];
  return v;
}

std::vector<float> sum(const std::vector<float>& a, const std::vector<float>& b, float b_gain = 1) {
  std::vector<float> s(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) s[i] = a[i] + b_gain * b[i];
  return s;
}

TEST(SuppressorTest, LowersWhatIsNotTheNearVoiceAndPassesTheRest) {
  const std::size_t n = 4 * rate;
  const auto far = voice(n, 61), near = voice(n, 62), near_tone = tone(n, 880, 0.016);
  const std::vector<float> silence(n, 0.0f);
  struct Case {
    const char* name;
    std::vector<float> samples, microphone, echo;
    float echo_left;
    std::vector<float> expected;  // what should come out, one hop late
    double most_db;               // the output less `expected`, against the samples
  };
  const Case cases[] = {
      {"a voice with no echo predicted passes", near, near, silence, 0, near, -30},
      // A filter that subtracts an echo that is not there: its image of the
      // far voice is never sent.
      {"an image of the far voice where nothing was picked up", sum(silence, far, -1), silence, far, 0, silence,
       -100},
      {"an image of the far voice beside a near tone", sum(near_tone, far, -1), near_tone, far, 0, near_tone, -15},
      // The filter took out nine tenths of the echo and says a hundredth of
      // its estimate's power is left.
      {"the echo the filter left", sum(silence, far, 0.1f), far, sum(silence, far, 0.9f), 0.012f, silence, -10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Suppressor suppressor;
    std::vector<float> out = c.samples;
    for (std::size_t at = 0; at + hop <= n; at += hop)
      suppressor.process(std::span<float, hop>(out.data() + at, hop),
                         std::span<const float, hop>(c.microphone.data() + at, hop),
                         std::span<const float, hop>(c.echo.data() + at, hop), c.echo_left);
    // After a second of learning the noise; the output is one hop late.
    std::vector<float> rest;
    for (std::size_t i = rate; i < n; ++i) rest.push_back(out[i] - c.expected[i - hop]);
    EXPECT_LT(level_db(rest) - level_db(std::span(c.samples).subspan(rate)), c.most_db);
  }
}

}  // namespace
}  // namespace voice_audio::echo
