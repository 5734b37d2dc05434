// Test voices for echo cancellation: noise shaped to the telephone band
// (300-3400 Hz) in bursts as long as syllables, with pauses between them, so
// that a canceller and a noise suppressor meet something like speech; and the
// figures measured on what comes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace test_support {

// `samples` at 48 kHz whose bursts have `rms_dbfs` RMS (of full scale 1.0);
// the same `seed` gives the same voice.
std::vector<float> speech_like(std::size_t samples, double rms_dbfs, std::uint32_t seed);

// A sine of `rms` RMS.
std::vector<float> sine(std::size_t samples, double hz, double rms);

// 10 log10 of the mean square; -200 for silence.
double level_db(std::span<const float> samples);

// The level of 48 kHz `samples` between `low_hz` and `high_hz`, leaving out
// `skip_hz` +- `skip_width_hz` (a tone that is not to be counted), in dB on
// an arbitrary but fixed scale: compare two results, never one with
// level_db.
double band_level_db(std::span<const float> samples, double low_hz, double high_hz,
                     double skip_hz = 0, double skip_width_hz = 0);

// How much of `voice` is in `mixture`, which carries it `lag` samples late,
// give or take `search` samples: the least-squares gain of the best-matching
// lag, and the level of what is left once that share is taken out.
struct VoiceShare {
  double gain_db = -200;     // 20 log10 of the gain
  double rest_db = -200;     // level_db of mixture minus gain x voice
  std::ptrdiff_t lag = 0;    // the lag found
};
VoiceShare voice_share(std::span<const float> mixture, std::span<const float> voice,
                       std::ptrdiff_t lag, std::ptrdiff_t search);

// How many samples (0 to `max_s` seconds) later `late` carries the loudness
// contour of `early`, to 5 ms: for a voice that went through a codec and
// buffers, whose waveform no longer matches.
std::size_t loudness_lag(std::span<const float> early, std::span<const float> late, double max_s);

}  // namespace test_support
