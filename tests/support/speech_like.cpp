/*
 * Generates repeatable 48 kHz test signals and measures what became of them. The voice is seeded
 * noise run through band filters, multiplied by an on-off envelope and scaled; the measuring
 * functions work on plain spans, in decibels or as a lag in samples. Nothing is shared between
 * calls, and -200 stands in for the logarithm of zero.
 */
#include "support/speech_like.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace test_support {

namespace {

constexpr double rate_hz = 48000;

// A second-order Butterworth section (RBJ's cookbook).
struct Biquad {
  // The coefficients are already divided by a0. The x and y fields hold the last two inputs and
  // outputs, so one object can filter only one signal, in order.
  double b0, b1, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  static Biquad make(double hz, bool high) {
    // The general form is sin(w) / (2Q); the Butterworth Q of 1/sqrt(2) makes the divisor sqrt(2).
    const double w = 2 * std::numbers::pi * hz / rate_hz, alpha = std::sin(w) / std::sqrt(2.0);
    const double c = std::cos(w), a0 = 1 + alpha;
    const double k = high ? (1 + c) / 2 : (1 - c) / 2;
    return {k / a0, (high ? -2 * k : 2 * k) / a0, k / a0, -2 * c / a0, (1 - alpha) / a0};
  }
  double operator()(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    // The older values must be moved before the newer ones overwrite them.
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    return y;
  }
};

}  // namespace

std::vector<float> speech_like(std::size_t samples, double rms_dbfs, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise;
  std::uniform_real_distribution<double> burst_s(0.12, 0.35), pause_s(0.04, 0.2);
  // Two sections in series double the slope to 24 dB per octave and are 6 dB down at the corner.
  // Each needs its own history, hence four objects.
  Biquad high1 = Biquad::make(300, true), high2 = Biquad::make(300, true);
  Biquad low1 = Biquad::make(3400, false), low2 = Biquad::make(3400, false);
  std::vector<double> shaped(samples), envelope(samples, 0.0);
  for (auto& s : shaped) s = low2(low1(high2(high1(noise(random)))));
  const auto ramp = static_cast<std::size_t>(0.01 * rate_hz);
  for (std::size_t at = static_cast<std::size_t>(pause_s(random) * rate_hz); at < samples;) {
    const auto length = static_cast<std::size_t>(burst_s(random) * rate_hz);
    for (std::size_t i = 0; i < length && at + i < samples; ++i) {
      // Distance to the nearer end of the burst, giving a raised-cosine fade over 480 samples: 0
      // gives 0, 240 gives 0.5, 480 gives 1. The shortest burst is about 5760 samples, so the two
      // fades never meet.
      const std::size_t edge = std::min(i, length - 1 - i);
      envelope[at + i] = edge >= ramp ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * edge / ramp);
    }
    at += length + static_cast<std::size_t>(pause_s(random) * rate_hz);
  }
  double sum = 0, weight = 0;
  for (std::size_t i = 0; i < samples; ++i) {
    // Weighting by the squared envelope measures the level of the bursts alone; pauses add nothing
    // to either sum and so do not dilute it.
    sum += shaped[i] * shaped[i] * envelope[i] * envelope[i];
    weight += envelope[i] * envelope[i];
  }
  const double scale = std::pow(10.0, rms_dbfs / 20) / std::sqrt(sum / std::max(weight, 1.0));
  std::vector<float> out(samples);
  for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<float>(shaped[i] * envelope[i] * scale);
  return out;
}

std::vector<float> sine(std::size_t samples, double hz, double rms) {
  std::vector<float> out(samples);
  // A sine's peak is sqrt(2) times its RMS, so an rms above about 0.707 exceeds full scale.
  for (std::size_t i = 0; i < samples; ++i)
    out[i] = static_cast<float>(rms * std::sqrt(2.0) * std::sin(2 * std::numbers::pi * hz * i / rate_hz));
  return out;
}

double level_db(std::span<const float> samples) {
  double sum = 0;
  for (float s : samples) sum += double{s} * s;
  if (samples.empty() || sum == 0) return -200;
  return 10 * std::log10(sum / samples.size());
}

double band_level_db(std::span<const float> samples, double low_hz, double high_hz, double skip_hz,
                     double skip_width_hz) {
  // Hann-windowed seconds, each probed every 5 Hz (Goertzel): a steady tone
  // leaks nothing measurable beyond a few hertz of itself.
  constexpr std::size_t window = 48000;
  constexpr double step_hz = 5;
  std::vector<double> weights(window);
  for (std::size_t i = 0; i < window; ++i) weights[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / window);
  double total = 0;
  std::size_t windows = 0;
  // A last partial second is ignored, so fewer than 48000 samples give -200.
  for (std::size_t at = 0; at + window <= samples.size(); at += window, ++windows) {
    for (double f = low_hz; f <= high_hz; f += step_hz) {
      if (skip_width_hz > 0 && std::abs(f - skip_hz) <= skip_width_hz) continue;
      const double k = 2 * std::cos(2 * std::numbers::pi * f / rate_hz);
      double s1 = 0, s2 = 0;
      for (std::size_t i = 0; i < window; ++i) {
        const double s0 = samples[at + i] * weights[i] + k * s1 - s2;
        s2 = s1, s1 = s0;
      }
      // The squared DFT magnitude follows from the last two Goertzel states without complex
      // arithmetic. It is not divided by window length or number of probes, so only results over
      // the same band compare.
      total += s1 * s1 + s2 * s2 - k * s1 * s2;
    }
  }
  if (windows == 0 || total <= 0) return -200;
  return 10 * std::log10(total / windows);
}

VoiceShare voice_share(std::span<const float> mixture, std::span<const float> voice,
                       std::ptrdiff_t lag, std::ptrdiff_t search) {
  VoiceShare best;
  double best_fit = -1;
  const auto n = static_cast<std::ptrdiff_t>(mixture.size());
  for (std::ptrdiff_t l = lag - search; l <= lag + search; ++l) {
    double cross = 0, own = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      // Sample i of the mixture is paired with voice sample i - l; a positive lag means the
      // mixture is late.
      const std::ptrdiff_t j = i - l;
      if (j < 0 || j >= static_cast<std::ptrdiff_t>(voice.size())) continue;
      cross += double{mixture[i]} * voice[j];
      own += double{voice[j]} * voice[j];
    }
    // No overlap, or only silence in it, would divide by zero. If this holds at every lag, the
    // defaults are returned.
    if (own == 0) continue;
    // Squaring ignores the sign, so an inverted voice can win; its gain is then reported as -200
    // although it is still subtracted from the rest.
    const double fit = cross * cross / own;  // the energy this lag explains
    if (fit <= best_fit) continue;
    best_fit = fit;
    const double gain = cross / own;
    double rest = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      const std::ptrdiff_t j = i - l;
      const double v = (j < 0 || j >= static_cast<std::ptrdiff_t>(voice.size())) ? 0 : voice[j];
      const double r = mixture[i] - gain * v;
      rest += r * r;
    }
    // A mixture that is exactly half the voice gives about -6 dB here, and -200 for the rest.
    best.gain_db = gain > 0 ? 20 * std::log10(gain) : -200;
    best.rest_db = rest > 0 && n > 0 ? 10 * std::log10(rest / n) : -200;
    best.lag = l;
  }
  return best;
}

namespace {

// 5 ms energy frames: finer than any window a lag is used for.
constexpr std::size_t lag_frame = 240;

std::vector<double> loudness(std::span<const float> s) {
  std::vector<double> e(s.size() / lag_frame);
  for (std::size_t f = 0; f < e.size(); ++f) {
    double sum = 0;
    for (std::size_t i = f * lag_frame; i < (f + 1) * lag_frame; ++i) sum += double{s[i]} * s[i];
    e[f] = std::sqrt(sum / lag_frame);
  }
  double mean = 0;
  for (double v : e) mean += v;
  mean /= static_cast<double>(std::max<std::size_t>(e.size(), 1));
  // Without removing the mean, the all-positive loudness values would favour small lags merely for
  // overlapping more.
  for (double& v : e) v -= mean;
  return e;
}

}  // namespace

std::size_t loudness_lag(std::span<const float> early, std::span<const float> late, double max_s) {
  const auto a = loudness(early), b = loudness(late);
  const auto max_frames = static_cast<std::size_t>(max_s * 48000 / lag_frame);
  double best = -1e300;
  std::size_t best_lag = 0;
  for (std::size_t l = 0; l <= max_frames && l < b.size(); ++l) {
    double c = 0;
    for (std::size_t i = 0; i < a.size() && i + l < b.size(); ++i) c += a[i] * b[i + l];
    // The strict comparison keeps the smallest lag on a tie. Lags count frames: 12 is returned as
    // 2880 samples, 60 ms.
    if (c > best) best = c, best_lag = l;
  }
  return best_lag * lag_frame;
}

}  // namespace test_support
