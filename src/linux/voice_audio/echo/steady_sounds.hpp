// The steady part of the near side's sound (a held note, a hum, a whistle, a
// test tone), predicted a block ahead so that the adaptive filter learns the
// echo without it: a sound that never pauses would otherwise stand in the
// filter's error all the time, and in the bins it fills the filter could
// never tell echo from voice.
//
// Per bin of short-time spectra (24 ms Blackman windows, 8 ms apart at
// 16 kHz, whose side lobes keep a loud tone in its own few bins), a one-tap
// least-squares predictor across three frames (the first that share no
// sample): a steady sinusoid turns by the same angle every frame, speech and
// noise do not. Its coefficient is learnt on the microphone, which a steady
// sound dominates from the start, applied to the canceller's output (what is
// left once the echo predicted is taken out), and shrunk to nothing where it
// is no better than chance. Where the reference is as steady (a far side's
// tone, whose echo is steady too), the echo is the filter's to learn, and
// the bin is left alone.
//
// Made once; nothing here allocates, locks or waits afterwards.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <span>

#include "voice_audio/echo/fft.hpp"

namespace voice_audio::echo {

class SteadySounds {
 public:
  static constexpr std::size_t block = 128;
  static constexpr std::size_t frame_blocks = 3;  // frames this many blocks long
  static constexpr std::size_t window = frame_blocks * block;
  static constexpr std::size_t transform = 512;  // the window, zero-padded
  static constexpr std::size_t bins = transform / 2 + 1;

  SteadySounds();

  // What of the coming block's output is steady near sound, from what has
  // been observed so far.
  void predict(std::span<float, block> steady) noexcept;
  // The block as it was: the microphone, the canceller's output for it, and
  // the reference the filter was given.
  void observe(std::span<const float, block> microphone, std::span<const float, block> output,
               std::span<const float, block> reference) noexcept;
  // Forgets everything; the buffers are zeroed.
  void reset() noexcept;

 private:
  using Spectrum = std::array<std::complex<float>, bins>;

  // Per bin: the lag-two correlation, the older frame's power, the newer's.
  struct Predictor {
    Spectrum cross{};
    std::array<float, bins> older{}, newer{};
    void learn(const Spectrum& now, const Spectrum& before) noexcept;
    std::complex<float> coefficient(std::size_t k) const noexcept;
    // The share of the coefficient that is more than chance (0..1).
    float significance(std::size_t k, std::complex<float> coefficient) const noexcept;
    // The power its prediction explains.
    float explained(std::size_t k, std::complex<float> coefficient) const noexcept;
  };

  void analyse(std::array<float, window>& history, std::span<const float, block> samples,
               Spectrum& spectrum) noexcept;

  RealFft fft_;
  std::array<float, window> blackman_{};
  std::array<float, window> microphone_history_{}, output_history_{}, reference_history_{};
  // The last frames of the microphone and the reference, newest first; the
  // last of the output.
  Spectrum microphone_[frame_blocks]{}, reference_[frame_blocks]{}, output_{};
  Predictor near_, far_;
  Spectrum gains_{};  // coefficient times weight, per bin
  // What the predictions made so far add to the next blocks.
  std::array<float, block> pending_[frame_blocks - 1]{};
  std::array<float, transform> frame_{};
  std::array<std::complex<float>, transform / 2> scratch_{};
  Spectrum spectrum_{};
};

}  // namespace voice_audio::echo
