#include "voice_audio/echo/steady_sounds.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "voice_audio/echo/complex_product.hpp"

namespace voice_audio::echo {

namespace {

using complex = std::complex<float>;

// The predictors' memory, in frames: half a second.
constexpr float memory_frames = 62.5f;
constexpr float forgetting = 1 - 1 / memory_frames;
// The spread of a coefficient learnt from unpredictable sound, relative to
// its error against its input: the variance of an average over that memory.
constexpr float chance_spread = 1 / (2 * memory_frames);
// A coefficient counts in full once its square is this many times the spread.
constexpr float shrinkage = 2;
// An echo can be this much louder than the reference that made it (6 dB).
constexpr float max_echo_gain = 4;
constexpr float tiny = 1e-30f;

}  // namespace

void SteadySounds::Predictor::learn(const Spectrum& now, const Spectrum& before) noexcept {
  for (std::size_t k = 0; k < bins; ++k) {
    const complex c = times_conj(now[k], before[k]);
    cross[k] = forgetting * cross[k] + (1 - forgetting) * c;
    older[k] = forgetting * older[k] + (1 - forgetting) * power(before[k]);
    newer[k] = forgetting * newer[k] + (1 - forgetting) * power(now[k]);
  }
}

complex SteadySounds::Predictor::coefficient(std::size_t k) const noexcept {
  complex a = cross[k] / (older[k] + tiny);
  // Never a prediction that grows: a steady sound keeps its level.
  const float size = power(a);
  if (size > 1) a /= std::sqrt(size);
  return a;
}

float SteadySounds::Predictor::significance(std::size_t k, complex coefficient) const noexcept {
  const float error = std::max(newer[k] - power(cross[k]) / (older[k] + tiny), 0.0f);
  const float spread = chance_spread * error / (older[k] + tiny);
  return std::max(0.0f, 1 - shrinkage * spread / (power(coefficient) + tiny));
}

float SteadySounds::Predictor::explained(std::size_t k, complex coefficient) const noexcept {
  return power(coefficient) * older[k];
}

// Blackman windows a third of their length apart add up to 1.26: the
// window is scaled to add up to one, so the predicted frames join by
// addition alone.
SteadySounds::SteadySounds() : fft_(transform) {
  for (std::size_t i = 0; i < window; ++i) {
    const double phase = 2 * std::numbers::pi * (i + 0.5) / window;
    blackman_[i] = static_cast<float>((0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2 * phase)) / 1.26);
  }
  reset();
}

void SteadySounds::reset() noexcept {
  microphone_history_.fill(0.0f);
  output_history_.fill(0.0f);
  reference_history_.fill(0.0f);
  for (Spectrum& s : microphone_) s.fill({});
  for (Spectrum& s : reference_) s.fill({});
  for (Spectrum* s : {&output_, &gains_, &spectrum_}) s->fill({});
  near_ = {};
  far_ = {};
  for (auto& p : pending_) p.fill(0.0f);
  frame_.fill(0.0f);
  scratch_.fill({});
}

void SteadySounds::analyse(std::array<float, window>& history, std::span<const float, block> samples,
                           Spectrum& spectrum) noexcept {
  std::copy(history.begin() + block, history.end(), history.begin());
  std::copy(samples.begin(), samples.end(), history.end() - block);
  for (std::size_t i = 0; i < window; ++i) frame_[i] = history[i] * blackman_[i];
  std::fill(frame_.begin() + window, frame_.end(), 0.0f);
  fft_.forward(frame_, spectrum);
}

// The frame that ends with the block after next, predicted from the last one
// observed; with what the two before it left for this block.
void SteadySounds::predict(std::span<float, block> steady) noexcept {
  for (std::size_t k = 0; k < bins; ++k) spectrum_[k] = times(gains_[k], output_[k]);
  fft_.inverse(spectrum_, frame_, scratch_);
  for (std::size_t i = 0; i < block; ++i) {
    steady[i] = pending_[0][i] + frame_[i];
    pending_[0][i] = pending_[1][i] + frame_[block + i];
    pending_[1][i] = frame_[2 * block + i];
  }
}

void SteadySounds::observe(std::span<const float, block> microphone, std::span<const float, block> output,
                           std::span<const float, block> reference) noexcept {
  analyse(output_history_, output, output_);
  analyse(microphone_history_, microphone, spectrum_);
  near_.learn(spectrum_, microphone_[frame_blocks - 1]);
  std::rotate(std::begin(microphone_), std::end(microphone_) - 1, std::end(microphone_));
  microphone_[0] = spectrum_;
  analyse(reference_history_, reference, spectrum_);
  far_.learn(spectrum_, reference_[frame_blocks - 1]);
  std::rotate(std::begin(reference_), std::end(reference_) - 1, std::end(reference_));
  reference_[0] = spectrum_;

  for (std::size_t k = 0; k < bins; ++k) {
    const complex a = near_.coefficient(k);
    const float weight = near_.significance(k, a);
    if (weight == 0) {
      gains_[k] = {};
      continue;
    }
    const complex b = far_.coefficient(k);
    const float steady_near = weight * near_.explained(k, a);
    const float steady_far = far_.significance(k, b) * far_.explained(k, b);
    // A steady reference that could account for the steady sound: its echo.
    gains_[k] = a * (weight * steady_near / (steady_near + max_echo_gain * steady_far + tiny));
  }
}

}  // namespace voice_audio::echo
