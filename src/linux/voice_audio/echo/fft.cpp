#include "voice_audio/echo/fft.hpp"

#include <bit>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace voice_audio::echo {

RealFft::RealFft(std::size_t size) : size_(size), half_(size / 2) {
  if (size < 4 || !std::has_single_bit(size)) throw std::invalid_argument("FFT size must be a power of two");
  const int bits = std::countr_zero(half_);
  reversed_.resize(half_);
  for (std::size_t i = 0; i < half_; ++i) {
    std::size_t r = 0;
    for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
    reversed_[i] = r;
  }
  for (std::size_t k = 0; k < half_ / 2; ++k)
    twiddles_.push_back(std::polar(1.0f, static_cast<float>(-2 * std::numbers::pi * k / half_)));
  for (std::size_t k = 0; k <= half_; ++k)
    split_.push_back(std::polar(1.0f, static_cast<float>(-2 * std::numbers::pi * k / size_)));
}

void RealFft::transform(std::span<std::complex<float>> data, int sign) const {
  for (std::size_t i = 0; i < half_; ++i)
    if (i < reversed_[i]) std::swap(data[i], data[reversed_[i]]);
  for (std::size_t length = 2; length <= half_; length *= 2) {
    const std::size_t stride = half_ / length;
    for (std::size_t start = 0; start < half_; start += length) {
      for (std::size_t k = 0; k < length / 2; ++k) {
        std::complex<float> w = twiddles_[k * stride];
        if (sign > 0) w = std::conj(w);
        const std::complex<float> odd = w * data[start + k + length / 2];
        data[start + k + length / 2] = data[start + k] - odd;
        data[start + k] += odd;
      }
    }
  }
}

// The even and odd samples travel as one complex sequence of half the length;
// the two spectra are separated afterwards.
void RealFft::forward(std::span<const float> in, std::span<std::complex<float>> out) const {
  for (std::size_t n = 0; n < half_; ++n) out[n] = {in[2 * n], in[2 * n + 1]};
  transform(out.first(half_), -1);
  const std::complex<float> z0 = out[0];
  out[half_] = {z0.real() - z0.imag(), 0.0f};
  out[0] = {z0.real() + z0.imag(), 0.0f};
  for (std::size_t k = 1; k <= half_ / 2; ++k) {
    const std::complex<float> a = out[k], b = std::conj(out[half_ - k]);
    const std::complex<float> even = 0.5f * (a + b);
    const std::complex<float> odd = std::complex<float>(0.0f, -0.5f) * (a - b);
    out[k] = even + split_[k] * odd;
    out[half_ - k] = std::conj(even - split_[k] * odd);
  }
}

void RealFft::inverse(std::span<const std::complex<float>> in, std::span<float> out,
                      std::span<std::complex<float>> scratch) const {
  for (std::size_t k = 0; k < half_; ++k) {
    const std::complex<float> a = in[k], b = std::conj(in[half_ - k]);
    const std::complex<float> even = a + b;
    const std::complex<float> odd = (a - b) * std::conj(split_[k]);
    scratch[k] = even + std::complex<float>(0.0f, 1.0f) * odd;
  }
  transform(scratch, +1);
  const float scale = 1.0f / static_cast<float>(size_);
  for (std::size_t n = 0; n < half_; ++n) {
    out[2 * n] = scratch[n].real() * scale;
    out[2 * n + 1] = scratch[n].imag() * scale;
  }
}

}  // namespace voice_audio::echo
