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

}  // namespace voice_audio::echo
