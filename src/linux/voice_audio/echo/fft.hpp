// A real-input FFT of one power-of-two size, for the suppressor's short-time
// spectra. Tables are made once; transforms never allocate.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace voice_audio::echo {

class RealFft {
 public:
  // `size`: a power of two, at least 4.
  explicit RealFft(std::size_t size);

  std::size_t size() const { return size_; }
  std::size_t bins() const { return size_ / 2 + 1; }

  // size() samples in, bins() bins out (unscaled).
  void forward(std::span<const float> in, std::span<std::complex<float>> out) const;
  // bins() bins in, size() samples out, scaled so that inverse(forward(x)) == x.
  // Uses `scratch` (size() / 2 entries).
  void inverse(std::span<const std::complex<float>> in, std::span<float> out,
               std::span<std::complex<float>> scratch) const;

 private:
  // In place, on half_ points; `sign` -1 forward, +1 inverse (unscaled).
  void transform(std::span<std::complex<float>> data, int sign) const;

  std::size_t size_, half_;
  std::vector<std::size_t> reversed_;          // bit reversal of half_ indices
  // Each stage's twiddles after the previous stage's: the stage of length L
  // uses e^{-2 pi i k / L}, k < L / 2, from length 4 on.
  std::vector<std::complex<float>> twiddles_;
  std::vector<std::complex<float>> split_;     // e^{-2 pi i k / size_}, k <= half_
};

}  // namespace voice_audio::echo
