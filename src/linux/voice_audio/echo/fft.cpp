/*
 * Turns a block of real samples into its spectrum and back through a complex transform of half the
 * length. The constructor fills the bit-reversal and twiddle tables, which both directions then
 * only read. The forward path packs, transforms and separates the result inside the caller's
 * output; the inverse path first rebuilds the packed spectrum in the caller's scratch, leaving its
 * input untouched, then transforms and scales it.
 */
#include "voice_audio/echo/fft.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "voice_audio/echo/complex_product.hpp"

namespace voice_audio::echo {

namespace {

using complex = std::complex<float>;

}  // namespace

RealFft::RealFft(std::size_t size) : size_(size), half_(size / 2) {
  // From 4 up, half_ is an even number of at least 2, which the pairwise first stage and the bin
  // pairing in forward() rely on.
  if (size < 4 || !std::has_single_bit(size)) throw std::invalid_argument("FFT size must be a power of two");
  const int bits = std::countr_zero(half_);
  reversed_.resize(half_);
  for (std::size_t i = 0; i < half_; ++i) {
    std::size_t r = 0;
    // Mirrors the low `bits` bits of i: with half_ = 8, i = 3 (011) gives 6 (110).
    for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
    reversed_[i] = r;
  }
  // For half_ = 8 this stores 2 entries for length 4, then 4 for length 8; for half_ = 2 it stores
  // none.
  for (std::size_t length = 4; length <= half_; length *= 2)
    for (std::size_t k = 0; k < length / 2; ++k)
      twiddles_.push_back(std::polar(1.0f, static_cast<float>(-2 * std::numbers::pi * k / length)));
  for (std::size_t k = 0; k <= half_; ++k)
    split_.push_back(std::polar(1.0f, static_cast<float>(-2 * std::numbers::pi * k / size_)));
}

// In place on data.size() points, unscaled; Forward: e^{-i...}, else the
// inverse.
template <bool Forward>
static void butterflies(std::span<complex> data, const std::vector<std::size_t>& reversed,
                        const std::vector<complex>& twiddles) {
  const std::size_t n = data.size();
  for (std::size_t i = 0; i < n; ++i)
    if (i < reversed[i]) std::swap(data[i], data[reversed[i]]);
  // The stage of length 2 has only the twiddle 1, so it needs no product and no table entry.
  for (std::size_t start = 0; start < n; start += 2) {
    const complex a = data[start], b = data[start + 1];
    data[start] = a + b;
    data[start + 1] = a - b;
  }
  const complex* w = twiddles.data();
  for (std::size_t length = 4; length <= n; length *= 2) {
    const std::size_t h = length / 2;
    for (std::size_t start = 0; start < n; start += length) {
      complex* low = data.data() + start;
      complex* high = low + h;
      for (std::size_t k = 0; k < h; ++k) {
        const complex odd = Forward ? times(high[k], w[k]) : times_conj(high[k], w[k]);
        // high goes first, because it needs low[k] before the next line changes it.
        high[k] = low[k] - odd;
        low[k] += odd;
      }
    }
    // Steps past this stage's h twiddles to those of the next length, so the stages must run in
    // the order the constructor stored them.
    w += h;
  }
}

void RealFft::transform(std::span<complex> data, int sign) const {
  if (sign < 0) butterflies<true>(data, reversed_, twiddles_);
  else butterflies<false>(data, reversed_, twiddles_);
}

// The even and odd samples travel as one complex sequence of half the length;
// the two spectra are separated afterwards.
void RealFft::forward(std::span<const float> in, std::span<complex> out) const {
  // The samples' memory is already that sequence: complex<float> is two floats.
  std::copy(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(size_), reinterpret_cast<float*>(out.data()));
  transform(out.first(half_), -1);
  // Bins k and half_ - k are made from each other; in floats, as the
  // compiler keeps those in registers where it spills complex temporaries.
  auto* z = reinterpret_cast<float*>(out.data());
  const auto* w = reinterpret_cast<const float*>(split_.data());
  const float z0_re = z[0], z0_im = z[1];
  // At k = half_ / 2 both indices are the same bin, and both writes give the conjugate of its old
  // value, so the overlap does no harm.
  for (std::size_t k = 1; k <= half_ / 2; ++k) {
    const std::size_t j = half_ - k;
    const float a_re = z[2 * k], a_im = z[2 * k + 1];
    const float b_re = z[2 * j], b_im = -z[2 * j + 1];  // conj(z[j])
    const float even_re = 0.5f * (a_re + b_re), even_im = 0.5f * (a_im + b_im);
    const float odd_re = 0.5f * (a_im - b_im), odd_im = -0.5f * (a_re - b_re);  // -i/2 (a - b)
    const float turned_re = odd_re * w[2 * k] - odd_im * w[2 * k + 1];
    const float turned_im = odd_re * w[2 * k + 1] + odd_im * w[2 * k];
    z[2 * k] = even_re + turned_re;
    z[2 * k + 1] = even_im + turned_im;
    // Bin j is the conjugate of even - turned, hence the flipped sign of the imaginary part.
    z[2 * j] = even_re - turned_re;
    z[2 * j + 1] = turned_im - even_im;
  }
  // The samples 1, 2, 3, 4 pack to 1+2i and 3+4i, whose sum is 4+6i: the last bin is 4 - 6 = -2
  // and bin 0 is 10.
  out[half_] = {z0_re - z0_im, 0.0f};
  out[0] = {z0_re + z0_im, 0.0f};
}

void RealFft::inverse(std::span<const complex> in, std::span<float> out,
                      std::span<complex> scratch) const {
  const auto* z = reinterpret_cast<const float*>(in.data());
  const auto* w = reinterpret_cast<const float*>(split_.data());
  auto* s = reinterpret_cast<float*>(scratch.data());
  // k = 0 pairs with in[half_], so the input must hold all bins() entries.
  for (std::size_t k = 0; k < half_; ++k) {
    const std::size_t j = half_ - k;
    const float a_re = z[2 * k], a_im = z[2 * k + 1];
    const float b_re = z[2 * j], b_im = -z[2 * j + 1];  // conj(in[j])
    const float d_re = a_re - b_re, d_im = a_im - b_im;
    // (a - b) times the conjugate twiddle, then even + i odd.
    const float odd_re = d_re * w[2 * k] + d_im * w[2 * k + 1];
    const float odd_im = d_im * w[2 * k] - d_re * w[2 * k + 1];
    s[2 * k] = a_re + b_re - odd_im;
    s[2 * k + 1] = a_im + b_im + odd_re;
  }
  transform(scratch.first(half_), +1);
  // The sums above omit the halving forward() does, and the transform gains half_, so the divisor
  // is 2 * half_.
  const float scale = 1.0f / static_cast<float>(size_);
  for (std::size_t n = 0; n < size_; ++n) out[n] = s[n] * scale;
}

}  // namespace voice_audio::echo
