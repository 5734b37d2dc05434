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

// Of the error's and the echo's power spectra, for the leak's regression.
constexpr float spectrum_smoothing = block_seconds;
// How fast the leak's sums follow the newest block: at most this share of a
// block's echo against its error.
constexpr float leak_rate = 2 * block_seconds, leak_rate_max = 0.5f * block_seconds;
// The least leak believed: about 33 dB of cancellation is as good as it gets.
constexpr float min_leak = 0.005f;
// Regularisation, in the units of an unscaled transform of samples of full
// scale 1 (about -67 dBFS in a bin).
constexpr float error_floor = 6.1e-5f;
constexpr float energy_floor = 2.4e-5f;  // a block's error energy, at least
constexpr float reference_threshold = 2.4e-4f;  // a block's energy that counts as playing
// The far side's playing, summed as a share of the error per block, before
// the suppressor trusts the filter's estimate: half a second of far voice
// alone (64 blocks), as long as the learning this replaced took.
constexpr float learnt_enough = 64;

// The Kalman filter's model of the room: each weight drifts as a first-order
// process, w' = a w + noise. a^2 = 0.998 per 8 ms block (the weights'
// memory about 4 s) follows a room that changes (a person moving) without
// throwing away what speech pauses leave unexcited; measured on generated
// rooms, 0.99 cost 5 dB of echo loss and 0.9995 converged slower.
constexpr float drift = 0.998f;
// A fresh filter's uncertainty: the first partition's weights may be off by
// about a quarter (a room's direct path at -12 to +3 dB is 0.25-1.4), each
// later one by 0.85 of the one before (a tail's decay over 8 ms in a room
// of RT60 0.35 s is 0.6). Measured: four times less halved the first
// seconds' echo loss; four times more gained under 2 dB.
constexpr float first_uncertainty = 0.05f, uncertainty_decay = 0.85f;
// No weight is ever thought to be off by more than a full-scale gain: a
// bound that keeps a weight run wild from raising its own step.
constexpr float most_uncertainty = 1.0f;
// The unexplained error's smoothing per block, and its weight against what
// the weights' uncertainty explains (below 1: learn a little more boldly;
// measured, 0.5 gained 1-2 dB of echo loss and lost none of the near voice).
constexpr float unexplained_smoothing = 0.5f, unexplained_weight = 0.5f;
// The late reverberation's decay is read off the partitions this far apart
// at the end of the filter (64 ms), and believed no slower than 0.9 per
// block (an RT60 of 1.3 s: beyond any room a call is made in).
constexpr std::size_t decay_span = 8;
constexpr float slowest_decay = 0.9f;
// Overlap-save with half of each frame zeroed: a step updates the weights
// with half of the error's power (Kuech et al.'s R/N).
constexpr float frame_share = 0.5f;

float energy(std::span<const float> v) { return std::inner_product(v.begin(), v.end(), v.begin(), 0.0f); }

}  // namespace

AdaptiveFilter::AdaptiveFilter()
    : fft_(2 * block), spectra_(partitions + 1), weights_(partitions), uncertainty_(partitions) {
  reset();
}

AdaptiveFilter::~AdaptiveFilter() {
  reset();
  keep_written(spectra_.data());
  keep_written(weights_.data());
  keep_written(uncertainty_.data());
}

void AdaptiveFilter::reset() noexcept {
  reference_.fill(0.0f);
  for (Spectrum& s : spectra_) s.fill({});
  for (Spectrum& w : weights_) w.fill({});
  echo_.fill(0.0f);
  echo_spectrum_.fill({});
  error_spectrum_.fill({});
  float uncertainty = first_uncertainty;
  for (auto& u : uncertainty_) {
    u.fill(uncertainty);
    uncertainty *= uncertainty_decay;
  }
  unexplained_.fill(0.0f);
  late_.fill(0.0f);
  missed_.fill(0.0f);
  error_average_.fill(0.0f);
  echo_average_.fill(0.0f);
  frame_.fill(0.0f);
  scratch_.fill({});
  leak_ = 0;
  leak_cross_ = leak_own_ = error_floor;
  learnt_ = 0;
  adapted_ = false;
  blocks_ = 0;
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
  update_late_echo();
  std::copy(echo_.begin(), echo_.end(), echo.begin());
}

void AdaptiveFilter::adapt(std::span<const float, block> error) noexcept {
  ++blocks_;
  update_leak(error);
  // What the weights' uncertainty explains of the error, bin by bin; the
  // rest is the near side's (a voice, noise) and slows every weight.
  std::array<float, bins> explained{}, share{};
  for (std::size_t p = 0; p < partitions; ++p)
    for (std::size_t k = 0; k < bins; ++k) explained[k] += uncertainty_[p][k] * power(spectra_[p][k]);
  for (std::size_t k = 0; k < bins; ++k) {
    const float e = power(error_spectrum_[k]);
    unexplained_[k] = unexplained_smoothing * unexplained_[k] +
                      (1 - unexplained_smoothing) * std::max(e - explained[k], 0.0f);
    share[k] = 1 / (explained[k] + unexplained_weight * unexplained_[k] + error_floor);
    missed_[k] = frame_share * explained[k];
  }
  for (std::size_t p = 0; p < partitions; ++p) {
    const Spectrum& x = spectra_[p];
    Spectrum& w = weights_[p];
    auto& u = uncertainty_[p];
    for (std::size_t k = 0; k < bins; ++k) {
      const float gain = u[k] * share[k];
      w[k] += gain * times_conj(error_spectrum_[k], x[k]);
      u[k] = std::min(drift * (1 - frame_share * gain * power(x[k])) * u[k] + (1 - drift) * power(w[k]),
                      most_uncertainty);
    }
  }
  // Unconstrained, a partition's weights wrap around into a circular
  // convolution; the first partition matters most and is kept right every
  // block, the others in turn.
  constrain(0);
  constrain(1 + blocks_ % (partitions - 1));
}

void AdaptiveFilter::update_leak(std::span<const float, block> error) noexcept {
  std::fill(frame_.begin(), frame_.begin() + block, 0.0f);
  std::copy(error.begin(), error.end(), frame_.begin() + block);
  fft_.forward(frame_, error_spectrum_);
  std::copy(echo_.begin(), echo_.end(), frame_.begin() + block);
  fft_.forward(frame_, echo_spectrum_);

  const float reference_energy = energy(std::span(reference_).last(block));
  const float error_energy = std::max(energy(error), energy_floor);
  const float echo_energy = energy(echo_);

  // The leak: the regression of the error's power on the echo's, bin by bin
  // and over time, each about its own recent average.
  float cross = 0, own = 0;
  for (std::size_t k = 0; k < bins; ++k) {
    const float e = power(error_spectrum_[k]), y = power(echo_spectrum_[k]);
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

  if (reference_energy > reference_threshold) learnt_ += std::min(reference_energy, error_energy) / error_energy;
  if (!adapted_ && learnt_ > learnt_enough && leak_ > 0.03f) adapted_ = true;
}

// Half the leak: in double talk the leak's regression takes some of the near
// voice for echo too, and a suppressor that believed all of it would eat
// the voice (measured: 1 dB of it lost where the whole leak lost 1.8 dB,
// twice the leak 4.8 dB).
float AdaptiveFilter::echo_left() const noexcept { return adapted_ ? std::min(1.0f, 0.5f * leak_) : 0.0f; }

void AdaptiveFilter::update_late_echo() noexcept {
  if (!adapted_) return;
  float last = 0, earlier = 0;
  for (std::size_t k = 0; k < bins; ++k) {
    last += power(weights_[partitions - 1][k]);
    earlier += power(weights_[partitions - 1 - decay_span][k]);
  }
  const float decay = earlier > 0 ? std::min(std::pow(last / earlier, 1.0f / decay_span), slowest_decay) : 0.0f;
  // spectra_[partitions] is the reference one block older than the last
  // partition's: the first block beyond the tail.
  for (std::size_t k = 0; k < bins; ++k)
    late_[k] = decay * (late_[k] + frame_share * power(weights_[partitions - 1][k]) * power(spectra_[partitions][k]));
}

void AdaptiveFilter::constrain(std::size_t partition) noexcept {
  Spectrum& w = weights_[partition];
  fft_.inverse(w, frame_, scratch_);
  std::fill(frame_.begin() + block, frame_.end(), 0.0f);
  fft_.forward(frame_, w);
}

}  // namespace voice_audio::echo
