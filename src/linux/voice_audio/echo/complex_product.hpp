// Complex products written out: std::complex's own operator checks every
// product for infinities, which costs more than the product and keeps the
// spectral loops from being vectorised.
#pragma once

#include <complex>

namespace voice_audio::echo {

inline std::complex<float> times(std::complex<float> a, std::complex<float> b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// a times the conjugate of b.
inline std::complex<float> times_conj(std::complex<float> a, std::complex<float> b) {
  return {a.real() * b.real() + a.imag() * b.imag(), a.imag() * b.real() - a.real() * b.imag()};
}

// |a|^2: std::norm goes through the magnitude (a square root, then its
// square) unless built with fast math.
inline float power(std::complex<float> a) { return a.real() * a.real() + a.imag() * a.imag(); }

}  // namespace voice_audio::echo
