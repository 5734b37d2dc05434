#include "voice_audio/echo/adaptive_filter.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "voice_audio/echo/complex_product.hpp"
#include "voice_audio/echo/keep_written.hpp"

namespace voice_audio::echo {

namespace {

using complex = std::complex<float>;
constexpr float rate_hz = 16000;
constexpr float block_seconds = AdaptiveFilter::block / rate_hz;

// Smoothing of the reference's power per bin, per block.
constexpr float power_smoothing = 0.35f / AdaptiveFilter::partitions;
// A block's power raises the average at once to this share of it.
constexpr float attack_share = 0.2f;
// Of the error's and the echo's power spectra, for the leak's regression.
constexpr float spectrum_smoothing = block_seconds;
// How fast the leak's sums follow the newest block: at most this share of a
// block's echo against its error.
constexpr float leak_rate = 2 * block_seconds, leak_rate_max = 0.5f * block_seconds;
// The least leak believed: about 33 dB of cancellation is as good as it gets.
constexpr float min_leak = 0.005f;
// Regularisation, in the units of an unscaled transform of samples of full
// scale 1: a reference about 57 dB below full scale is learnt from slowly.
constexpr float power_floor = 6.1e-4f, error_floor = 6.1e-5f;
constexpr float power_growth = 6.1e-5f;  // added to the reference's power per block
constexpr float relative_floor = 0.01f;  // of the reference's average power over the bins
constexpr float energy_floor = 2.4e-5f;  // a block's error energy, at least
constexpr float reference_threshold = 2.4e-4f;  // a block's energy that counts as playing
// The early learning's summed steps, in blocks' worth, before the filter's
// own estimate is trusted: what 128 ms of tail needed. Held when the tail
// grew, since the room's first partitions, which carry most of the echo, are
// learnt as fast as before (measured: a tenth of the echo loss in the first
// second otherwise).
constexpr float learnt_enough = 16;

float energy(std::span<const float> v) { return std::inner_product(v.begin(), v.end(), v.begin(), 0.0f); }

}  // namespace

AdaptiveFilter::AdaptiveFilter()
    : fft_(2 * block), spectra_(partitions + 1), weights_(partitions) {
  reset();
}

AdaptiveFilter::~AdaptiveFilter() {
  reset();
  keep_written(spectra_.data());
  keep_written(weights_.data());
}

void AdaptiveFilter::reset() noexcept {
  reference_.fill(0.0f);
  for (Spectrum& s : spectra_) s.fill({});
  for (Spectrum& w : weights_) w.fill({});
  echo_.fill(0.0f);
  echo_spectrum_.fill({});
  error_spectrum_.fill({});
  reference_power_.fill(0.0f);
  step_.fill(0.0f);
  error_average_.fill(0.0f);
  echo_average_.fill(0.0f);
  frame_.fill(0.0f);
  scratch_.fill({});
  leak_ = 0;
  leak_cross_ = leak_own_ = error_floor;
  learnt_ = 0;
  adapted_ = false;
  blocks_ = 0;
  // The early partitions learn first: an echo starts soon after the sound.
  const float decay = std::exp(-2.4f / partitions);
  float share = 0.7f, sum = 0;
  for (float& s : shares_) {
    s = share;
    sum += share;
    share *= decay;
  }
  for (float& s : shares_) s = 0.8f * s / sum;
}

void AdaptiveFilter::estimate(std::span<const float, block> reference, std::span<float, block> echo) noexcept {
  std::copy(reference_.begin() + block, reference_.end(), reference_.begin());
  std::copy(reference.begin(), reference.end(), reference_.begin() + block);
  std::rotate(spectra_.rbegin(), spectra_.rbegin() + 1, spectra_.rend());
  fft_.forward(reference_, spectra_[0]);

  Spectrum sum{};
  for (std::size_t p = 0; p < partitions; ++p) {
    const Spectrum& x = spectra_[p];
    const Spectrum& w = weights_[p];
    for (std::size_t k = 0; k < bins; ++k) sum[k] += times(w[k], x[k]);
  }
  fft_.inverse(sum, frame_, scratch_);
  std::copy(frame_.begin() + block, frame_.end(), echo_.begin());
  std::copy(echo_.begin(), echo_.end(), echo.begin());
}

void AdaptiveFilter::adapt(std::span<const float, block> error) noexcept {
  ++blocks_;
  update_step_sizes(error);
  if (adapted_) adjust_partition_shares();
  for (std::size_t p = 0; p < partitions; ++p) {
    const Spectrum& x = spectra_[p];
    Spectrum& w = weights_[p];
    const float share = shares_[p];
    for (std::size_t k = 0; k < bins; ++k) w[k] += (share * step_[k]) * times_conj(error_spectrum_[k], x[k]);
  }
  // Unconstrained, a partition's weights wrap around into a circular
  // convolution; the first partition matters most and is kept right every
  // block, the others in turn.
  constrain(0);
  constrain(1 + blocks_ % (partitions - 1));
}

void AdaptiveFilter::update_step_sizes(std::span<const float, block> error) noexcept {
  std::fill(frame_.begin(), frame_.begin() + block, 0.0f);
  std::copy(error.begin(), error.end(), frame_.begin() + block);
  fft_.forward(frame_, error_spectrum_);
  std::copy(echo_.begin(), echo_.end(), frame_.begin() + block);
  fft_.forward(frame_, echo_spectrum_);

  const float reference_energy = energy(std::span(reference_).last(block));
  const float error_energy = std::max(energy(error), energy_floor);
  const float echo_energy = energy(echo_);
  const float error_echo = std::inner_product(error.begin(), error.end(), echo_.begin(), 0.0f);

  // Rises are followed at once: after a pause the reference's power has
  // decayed, and a step sized by it would throw the filter far off.
  for (std::size_t k = 0; k < bins; ++k)
    reference_power_[k] = std::max((1 - power_smoothing) * reference_power_[k] + power_growth +
                                       power_smoothing * std::norm(spectra_[0][k]),
                                   attack_share * std::norm(spectra_[0][k]));

  // The leak: the regression of the error's power on the echo's, bin by bin
  // and over time, each about its own recent average.
  float cross = 0, own = 0;
  for (std::size_t k = 0; k < bins; ++k) {
    const float e = std::norm(error_spectrum_[k]), y = std::norm(echo_spectrum_[k]);
    const float de = e - error_average_[k], dy = y - echo_average_[k];
    cross += de * dy;
    own += dy * dy;
    error_average_[k] += spectrum_smoothing * (e - error_average_[k]);
    echo_average_[k] += spectrum_smoothing * (y - echo_average_[k]);
  }
  own = std::sqrt(own);
  cross = own > 0 ? cross / own : 0;
  const float rate = std::min(leak_rate * echo_energy, leak_rate_max * error_energy) / error_energy;
  leak_cross_ = (1 - rate) * leak_cross_ + rate * cross;
  leak_own_ = std::max((1 - rate) * leak_own_ + rate * own, error_floor);
  leak_cross_ = std::clamp(leak_cross_, min_leak * leak_own_, leak_own_);
  leak_ = leak_cross_ / leak_own_;

  // The share of the error that is echo left (at most a half), from the leak,
  // and no less than the echo estimate's own correlation with the error.
  float residual = (0.0001f * reference_energy + 3 * leak_ * echo_energy) / error_energy;
  residual = std::max(residual, error_echo * error_echo / (error_energy * echo_energy + 1e-30f));
  residual = std::min(residual, 0.5f);

  // Bins the reference barely reaches learn no faster than its average bin
  // would let them: with a narrow reference (a tone) they would otherwise be
  // driven by its leakage alone and drift.
  float average_power = 0;
  for (float p : reference_power_) average_power += p;
  const float floor = power_floor + relative_floor * average_power / bins;

  if (!adapted_ && learnt_ > learnt_enough && leak_ > 0.03f) adapted_ = true;
  if (adapted_) {
    for (std::size_t k = 0; k < bins; ++k) {
      const float e = std::norm(error_spectrum_[k]) + error_floor;
      const float r = 0.7f * std::min(leak_ * std::norm(echo_spectrum_[k]), 0.5f * e) + 0.3f * residual * e;
      step_[k] = r / (e * (reference_power_[k] + floor));
    }
  } else {
    float early = 0;
    if (reference_energy > reference_threshold) early = std::min(0.25f * reference_energy, 0.25f * error_energy) / error_energy;
    for (std::size_t k = 0; k < bins; ++k) step_[k] = early / (reference_power_[k] + floor);
    learnt_ += early;
  }
}

// Half the leak: in double talk the leak's regression takes some of the near
// voice for echo too, and a suppressor that believed all of it would eat
// the voice (measured: 1 dB of it lost where the whole leak lost 1.8 dB,
// twice the leak 4.8 dB).
float AdaptiveFilter::echo_left() const noexcept { return adapted_ ? std::min(1.0f, 0.5f * leak_) : 0.0f; }

// Partitions that hold more of the room learn faster.
void AdaptiveFilter::adjust_partition_shares() noexcept {
  float largest = 0, total = 0;
  for (std::size_t p = 0; p < partitions; ++p) {
    float sum = 0;
    for (const complex& w : weights_[p]) sum += std::norm(w);
    shares_[p] = std::sqrt(sum) + 1e-9f;
    largest = std::max(largest, shares_[p]);
  }
  for (float& s : shares_) total += (s += 0.1f * largest);
  for (float& s : shares_) s = 0.99f * s / total;
}

void AdaptiveFilter::constrain(std::size_t partition) noexcept {
  Spectrum& w = weights_[partition];
  fft_.inverse(w, frame_, scratch_);
  std::fill(frame_.begin() + block, frame_.end(), 0.0f);
  fft_.forward(frame_, w);
}

}  // namespace voice_audio::echo
