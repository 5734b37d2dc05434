#include "voice_audio/echo/suppressor.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "voice_audio/echo/complex_product.hpp"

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
const float echo_gain_floor = std::sqrt(from_db(-Suppressor::max_echo_attenuation_db));
// Weight of the previous hop's clean power in the a-priori SNR: keeps the
// gains from flickering on noise (the "musical noise" of plain subtraction).
constexpr float prior_weight = 0.96f;
// How much louder than the microphone a bin may leave (3 dB): a bin where
// the echo predicted nearly matches what was picked up rises and falls by a
// hair from hop to hop, and holding it to the microphone's level exactly
// would modulate a loud near tone there into sidebands.
constexpr float raised_limit = 2;
// The smallest power taken as noise, so that digital silence divides safely.
constexpr float noise_floor = 1e-12f;

// The gain that lowers `unwanted` (a power) in a bin of `power`, from the
// a-priori ratio of what is wanted to it (decision-directed), at least `floor`.
float wiener_gain(float power, float unwanted, float last_clean, float floor) {
  const float posterior = power / unwanted;
  const float prior = prior_weight * last_clean / unwanted + (1 - prior_weight) * std::max(posterior - 1, 0.0f);
  return std::max(prior / (1 + prior), floor);
}

}  // namespace

Suppressor::Suppressor() : fft_(window_samples) {
  for (std::size_t i = 0; i < window_samples; ++i)
    window_[i] = static_cast<float>(std::sin(std::numbers::pi * (i + 0.5) / window_samples));
  reset();
}

void Suppressor::reset() noexcept {
  previous_input_.fill(0.0f);
  previous_echo_.fill(0.0f);
  previous_microphone_.fill(0.0f);
  microphone_spectrum_.fill({});
  echo_spectrum_.fill({});
  overlap_.fill(0.0f);
  frame_.fill(0.0f);
  spectrum_.fill({});
  scratch_.fill({});
  smoothed_.fill(0.0f);
  noise_.fill(0.0f);
  last_clean_.fill(0.0f);
  fresh_ = true;
}

void Suppressor::analyse(std::array<float, hop_samples>& previous, std::span<const float, hop_samples> samples,
                          std::span<std::complex<float>, bins> spectrum) noexcept {
  for (std::size_t i = 0; i < hop_samples; ++i) {
    frame_[i] = previous[i] * window_[i];
    frame_[hop_samples + i] = samples[i] * window_[hop_samples + i];
  }
  std::copy(samples.begin(), samples.end(), previous.begin());
  fft_.forward(frame_, spectrum);
}

void Suppressor::process(std::span<float, hop_samples> samples, std::span<const float, hop_samples> microphone,
                         std::span<const float, hop_samples> echo, float echo_left,
                         std::span<const float> late_echo, std::span<const float> missed_echo) noexcept {
  analyse(previous_echo_, echo, echo_spectrum_);
  if (echo_left <= 0) echo_spectrum_.fill({});
  analyse(previous_microphone_, microphone, microphone_spectrum_);
  analyse(previous_input_, samples, spectrum_);

  for (std::size_t k = 0; k < bins; ++k) {
    const float heard = power(spectrum_[k]);
    smoothed_[k] = fresh_ ? heard : 0.7f * smoothed_[k] + 0.3f * heard;
    // Down at once, up slowly, and never above the ceiling.
    float noise = fresh_ ? smoothed_[k] : std::min(noise_[k] * noise_rise, std::max(smoothed_[k], noise_floor));
    noise_[k] = std::clamp(noise, noise_floor, noise_ceiling);

    // The filter's estimate already holds the room's tail: no hold-over.
    const float late = (k < late_echo.size() ? late_echo[k] : 0.0f) + (k < missed_echo.size() ? missed_echo[k] : 0.0f);
    const float residual = echo_left * power(echo_spectrum_[k]) + late + noise_floor;
    float gain = std::min(wiener_gain(heard, noise_[k], last_clean_[k], gain_floor),
                          wiener_gain(heard, residual, last_clean_[k], echo_gain_floor));
    const float picked_up = power(microphone_spectrum_[k]);
    if (gain * gain * heard > raised_limit * picked_up) gain = std::sqrt(raised_limit * picked_up / heard);
    spectrum_[k] *= gain;
    last_clean_[k] = gain * gain * heard;
  }
  fresh_ = false;

  fft_.inverse(spectrum_, frame_, scratch_);
  for (std::size_t i = 0; i < hop_samples; ++i) {
    samples[i] = overlap_[i] + frame_[i] * window_[i];
    overlap_[i] = frame_[hop_samples + i] * window_[hop_samples + i];
  }
}

}  // namespace voice_audio::echo
