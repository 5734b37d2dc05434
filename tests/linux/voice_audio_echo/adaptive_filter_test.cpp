// The room model alone, at 16 kHz: how much of an echo it learns to predict
// on rooms of several kinds, and that it never makes the error larger than
// the microphone was (an echo out of its reach, a voice that is no echo).
#include "voice_audio/echo/adaptive_filter.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/room_response.hpp"
#include "support/speech_like.hpp"

namespace voice_audio::echo {
namespace {

using test_support::level_db;

constexpr std::size_t rate = 16000;
constexpr std::size_t block = AdaptiveFilter::block;

// The 48 kHz test voices lie below 3.4 kHz: every third sample is 16 kHz
// without aliasing.
std::vector<float> at_16k(const std::vector<float>& wide) {
  std::vector<float> v(wide.size() / 3);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = wide[3 * i];
  return v;
}

// The filter's error for each block: the microphone less its estimate.
std::vector<float> errors(const std::vector<float>& microphone, const std::vector<float>& reference) {
  AdaptiveFilter filter;
  std::vector<float> error(microphone.size(), 0.0f);
  std::array<float, block> echo{}, e{};
  for (std::size_t at = 0; at + block <= microphone.size(); at += block) {
    filter.estimate(std::span<const float, block>(reference.data() + at, block), echo);
    for (std::size_t i = 0; i < block; ++i) e[i] = microphone[at + i] - echo[i];
    filter.adapt(e);
    std::copy(e.begin(), e.end(), error.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return error;
}

TEST(AdaptiveFilterTest, LearnsRoomsAndNeverAddsWhatIsNotThere) {
  const std::size_t seconds = 8;
  const auto far_wide = test_support::speech_like(seconds * 3 * rate, -24, 41);
  const auto near = at_16k(test_support::speech_like(seconds * 3 * rate, -24, 42));
  const auto far = at_16k(far_wide);
  auto echo_in = [&](const test_support::Room& room) {
    return at_16k(test_support::convolve(far_wide, test_support::room_response(room)));
  };
  struct Case {
    const char* name;
    std::vector<float> microphone;
    double most_db;  // the error's level against the microphone's, seconds 5 to 8
  };
  // Measured: 39, 34 and 25 dB (with 128 ms of tail and a step-size
  // controlled filter, the rooms: 18.5 and 12.9).
  const Case cases[] = {
      {"a short path: 10 ms, no reverberation", echo_in({.coupling_db = -6, .rt60_s = 0.05, .delay_s = 0.01}), -30},
      {"a laptop: -6 dB, RT60 0.35 s, 20 ms late", echo_in({.coupling_db = -6, .rt60_s = 0.35, .delay_s = 0.02}),
       -28},
      {"loud speakers: 0 dB, RT60 0.5 s, 20 ms late", echo_in({.coupling_db = 0, .rt60_s = 0.5, .delay_s = 0.02}),
       -19},
      // Out of reach: 300 ms late; and no echo at all, the near voice alone.
      {"an echo beyond the tail", echo_in({.coupling_db = -6, .rt60_s = 0.05, .delay_s = 0.3}), 0.5},
      {"a voice that is no echo", near, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = errors(c.microphone, far);
    const auto from = static_cast<std::ptrdiff_t>(5 * rate);
    const double change = level_db(std::span(error).subspan(from)) - level_db(std::span(c.microphone).subspan(from));
    EXPECT_LE(change, c.most_db);
  }
}

}  // namespace
}  // namespace voice_audio::echo
