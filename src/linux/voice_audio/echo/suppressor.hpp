// The noise suppressor after the echo canceller: short-time spectra of 16 ms
// (8 ms steps at 16 kHz), a noise estimate per bin that follows the quietest
// level it has seen lately, and a gain per bin that lowers what stands no
// higher than that estimate by up to max_attenuation_db.
//
// Background noise is quiet by nature: the estimate never rises above
// noise_ceiling_dbfs (a flat noise of that level), so a sound as loud as a
// voice is never taken for noise, however steady it is (a held vowel, a
// whistle, a test tone).
//
// The echo the adaptive filter did not take out is lowered the same way, by
// up to max_echo_attenuation_db: its power per bin is the echo the filter
// predicted times the share of it the filter reports still left. A near
// voice far above that (a tone's own bins, speech in double talk) keeps its
// gain near one.
//
// Nothing leaves much louder, bin by bin, than the microphone had it: taking out
// an echo only ever lowers a bin, so a bin the filter raised holds its image
// of the far voice (a filter still unlearning a room that is gone, or one
// that learnt something that was never echo), and that image is never sent.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <span>

#include "voice_audio/echo/fft.hpp"

namespace voice_audio::echo {

class Suppressor {
 public:
  static constexpr std::size_t hop_samples = 128;     // 8 ms at 16 kHz
  static constexpr std::size_t window_samples = 256;  // two hops, half overlapping
  static constexpr std::size_t bins = window_samples / 2 + 1;
  static constexpr float max_attenuation_db = 15.0f;
  static constexpr float noise_ceiling_dbfs = -40.0f;
  // How fast the estimate may rise when the level stays up: a noise that gets
  // louder is followed within seconds, speech (whose pauses pull the estimate
  // back down) is not.
  static constexpr float noise_rise_db_per_s = 3.0f;
  static constexpr float max_echo_attenuation_db = 25.0f;
  // Output lags input by one hop.
  static constexpr std::size_t latency_samples = hop_samples;

  Suppressor();

  // One hop of 16 kHz samples, in place (what comes out is one hop late).
  // `microphone`: what was picked up, before the echo predicted for it,
  // `echo`, was taken out; `echo_left` the share of its power still in the
  // samples (0 without a filter); `late_echo` the power per bin of the
  // reverberation the filter's tail does not reach (none: no such echo).
  void process(std::span<float, hop_samples> samples, std::span<const float, hop_samples> microphone,
               std::span<const float, hop_samples> echo, float echo_left,
               std::span<const float> late_echo = {}, std::span<const float> missed_echo = {}) noexcept;
  // Forgets every signal seen, as if new; the buffers holding audio are zeroed.
  void reset() noexcept;

 private:
  // The frame of the last two hops of `samples` (the older in `previous`,
  // which then takes the newer), windowed and transformed.
  void analyse(std::array<float, hop_samples>& previous, std::span<const float, hop_samples> samples,
               std::span<std::complex<float>, bins> spectrum) noexcept;

  RealFft fft_;
  std::array<float, window_samples> window_{};  // sqrt-Hann: analysis and synthesis
  std::array<float, hop_samples> previous_input_{}, previous_microphone_{}, previous_echo_{};
  std::array<float, hop_samples> overlap_{};
  std::array<float, window_samples> frame_{};
  std::array<std::complex<float>, bins> spectrum_{}, microphone_spectrum_{}, echo_spectrum_{};
  std::array<std::complex<float>, window_samples / 2> scratch_{};
  std::array<float, bins> smoothed_{};
  std::array<float, bins> noise_{};
  std::array<float, bins> last_clean_{};  // |G X|^2 of the previous hop
  bool fresh_ = true;
};

}  // namespace voice_audio::echo
