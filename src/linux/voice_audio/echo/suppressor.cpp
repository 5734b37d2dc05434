#include "voice_audio/echo/suppressor.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace voice_audio::echo {

namespace {

constexpr float rate_hz = 16000;
constexpr float hops_per_second = rate_hz / Suppressor::hop_samples;

float from_db(float db) { return std::pow(10.0f, db / 10.0f); }

// The expected power in one bin of a flat noise of `dbfs` RMS, through the
// analysis window (whose squares, a Hann window, sum to half its length).
float flat_noise_bin_power(float dbfs) {
  return from_db(dbfs) * static_cast<float>(Suppressor::window_samples) / 2;
}

const float noise_ceiling = flat_noise_bin_power(Suppressor::noise_ceiling_dbfs);
const float noise_rise = from_db(Suppressor::noise_rise_db_per_s / hops_per_second);
const float gain_floor = std::sqrt(from_db(-Suppressor::max_attenuation_db));
// Weight of the previous hop's clean power in the a-priori SNR: keeps the
// gains from flickering on noise (the "musical noise" of plain subtraction).
constexpr float prior_weight = 0.96f;
// The smallest power taken as noise, so that digital silence divides safely.
constexpr float noise_floor = 1e-12f;

}  // namespace

Suppressor::Suppressor() : fft_(window_samples) {
  for (std::size_t i = 0; i < window_samples; ++i)
    window_[i] = static_cast<float>(std::sin(std::numbers::pi * (i + 0.5) / window_samples));
  reset();
}

void Suppressor::reset() noexcept {
  previous_input_.fill(0.0f);
  overlap_.fill(0.0f);
  frame_.fill(0.0f);
  spectrum_.fill({});
  scratch_.fill({});
  smoothed_.fill(0.0f);
  noise_.fill(0.0f);
  last_clean_.fill(0.0f);
  fresh_ = true;
}

void Suppressor::process(std::span<float, hop_samples> samples) noexcept {
  for (std::size_t i = 0; i < hop_samples; ++i) {
    frame_[i] = previous_input_[i] * window_[i];
    frame_[hop_samples + i] = samples[i] * window_[hop_samples + i];
  }
  std::copy(samples.begin(), samples.end(), previous_input_.begin());
  fft_.forward(frame_, spectrum_);

  for (std::size_t k = 0; k < bins; ++k) {
    const float power = std::norm(spectrum_[k]);
    smoothed_[k] = fresh_ ? power : 0.7f * smoothed_[k] + 0.3f * power;
    // Down at once, up slowly, and never above the ceiling.
    float noise = fresh_ ? smoothed_[k] : std::min(noise_[k] * noise_rise, std::max(smoothed_[k], noise_floor));
    noise_[k] = std::clamp(noise, noise_floor, noise_ceiling);

    const float posterior = power / noise_[k];
    const float prior = prior_weight * last_clean_[k] / noise_[k] +
                        (1 - prior_weight) * std::max(posterior - 1, 0.0f);
    const float gain = std::max(prior / (1 + prior), gain_floor);
    spectrum_[k] *= gain;
    last_clean_[k] = gain * gain * power;
  }
  fresh_ = false;

  fft_.inverse(spectrum_, frame_, scratch_);
  for (std::size_t i = 0; i < hop_samples; ++i) {
    samples[i] = overlap_[i] + frame_[i] * window_[i];
    overlap_[i] = frame_[hop_samples + i] * window_[hop_samples + i];
  }
}

}  // namespace voice_audio::echo
