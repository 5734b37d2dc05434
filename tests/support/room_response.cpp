#include "support/room_response.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>

namespace test_support {

namespace {

constexpr double rate_hz = 48000;
// Early reflections (walls, desk, the lid) arrive within 20 ms of the direct
// path at a third to a tenth of its amplitude; the diffuse tail starts after
// about 5 ms and carries as much energy as the direct path and reflections
// together at 0.35 s (a furnished room's direct-to-reverberant ratio near
// 0 dB), more in livelier rooms.
constexpr int early_reflections = 6;
constexpr double early_window_s = 0.020, tail_onset_s = 0.005;

using complex = std::complex<double>;

void fft(std::vector<complex>& a, bool inverse) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t length = 2; length <= n; length <<= 1) {
    const complex turn = std::polar(1.0, (inverse ? 2 : -2) * std::numbers::pi / static_cast<double>(length));
    for (std::size_t i = 0; i < n; i += length) {
      complex w = 1;
      for (std::size_t k = 0; k < length / 2; ++k, w *= turn) {
        const complex u = a[i + k], v = a[i + k + length / 2] * w;
        a[i + k] = u + v;
        a[i + k + length / 2] = u - v;
      }
    }
  }
  if (inverse)
    for (auto& x : a) x /= static_cast<double>(n);
}

}  // namespace

std::vector<float> room_response(const Room& room) {
  std::mt19937 random(room.seed);
  std::uniform_real_distribution<double> uniform(0, 1);
  std::normal_distribution<double> normal(0, 1);
  const auto delay = static_cast<std::size_t>(room.delay_s * rate_hz);
  const auto length = delay + static_cast<std::size_t>(room.rt60_s * rate_hz) + 1;
  std::vector<double> h(length, 0.0);
  h[delay] = 1;
  double direct_energy = 1;
  for (int i = 0; i < early_reflections; ++i) {
    const auto at = delay + 1 + static_cast<std::size_t>(uniform(random) * early_window_s * rate_hz);
    const double amplitude = (0.1 + 0.23 * uniform(random)) * (uniform(random) < 0.5 ? -1 : 1);
    h[at] += amplitude;
    direct_energy += amplitude * amplitude;
  }
  // Amplitude decays by 60 dB over rt60: exp(-ln(1000) t / rt60).
  const double decay = std::log(1000.0) / room.rt60_s;
  const auto onset = static_cast<std::size_t>(tail_onset_s * rate_hz);
  std::vector<double> tail(length, 0.0);
  double tail_energy = 0, smoothed = 0;
  for (std::size_t i = delay + onset; i < length; ++i) {
    // A one-pole low-pass: walls and air absorb the highs first.
    smoothed = 0.6 * smoothed + 0.4 * normal(random);
    tail[i] = smoothed * std::exp(-decay * static_cast<double>(i - delay) / rate_hz);
    tail_energy += tail[i] * tail[i];
  }
  const double tail_share = room.rt60_s / 0.35;
  const double tail_scale = std::sqrt(tail_share * direct_energy / tail_energy);
  double energy = 0;
  for (std::size_t i = 0; i < length; ++i) {
    h[i] += tail_scale * tail[i];
    energy += h[i] * h[i];
  }
  const double scale = std::sqrt(std::pow(10.0, room.coupling_db / 10) / energy);
  std::vector<float> response(length);
  for (std::size_t i = 0; i < length; ++i) response[i] = static_cast<float>(scale * h[i]);
  return response;
}

std::vector<float> convolve(std::span<const float> signal, std::span<const float> response) {
  if (signal.empty() || response.empty()) return std::vector<float>(signal.size(), 0.0f);
  // Overlap-add in blocks as long as the response.
  const std::size_t block = std::bit_ceil(response.size());
  const std::size_t size = 2 * block;
  std::vector<complex> kernel(size, 0.0);
  std::copy(response.begin(), response.end(), kernel.begin());
  fft(kernel, false);
  std::vector<double> out(signal.size() + size, 0.0);
  std::vector<complex> buffer(size);
  for (std::size_t at = 0; at < signal.size(); at += block) {
    std::fill(buffer.begin(), buffer.end(), 0.0);
    const std::size_t n = std::min(block, signal.size() - at);
    std::copy(signal.begin() + at, signal.begin() + at + n, buffer.begin());
    fft(buffer, false);
    for (std::size_t k = 0; k < size; ++k) buffer[k] *= kernel[k];
    fft(buffer, true);
    for (std::size_t i = 0; i < size; ++i) out[at + i] += buffer[i].real();
  }
  return {out.begin(), out.begin() + static_cast<std::ptrdiff_t>(signal.size())};
}

double coupling_db(std::span<const float> response) {
  double energy = 0;
  for (float v : response) energy += double{v} * v;
  return 10 * std::log10(energy);
}

}  // namespace test_support
