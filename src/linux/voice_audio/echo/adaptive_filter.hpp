// The linear part of echo cancellation: a model of the room, from what the
// speaker played to what the microphone picked up, that predicts the echo of
// each block. A partitioned-block frequency-domain adaptive filter
// (overlap-save; the gradient constrained one partition at a time), whose
// step size is set per frequency bin from how much of the error there is
// echo it has yet to learn: the method of speexdsp's MDF (Valin, "On
// adjusting the learning rate in frequency domain echo cancellation with
// double-talk", 2007).
//
// Unlike speexdsp's, every decision here is taken on the error the caller
// hands to adapt(), so the caller can take out of it what it knows is the
// near side's (SteadySounds): a steady near sound then no longer slows the
// learning, where in speexdsp a tone in a few bins stalled the whole filter.
//
// Made once; nothing here allocates, locks or waits afterwards.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "voice_audio/echo/fft.hpp"

namespace voice_audio::echo {

class AdaptiveFilter {
 public:
  static constexpr std::size_t block = 128;       // samples per step, 8 ms at 16 kHz
  // Of a block each: 256 ms of echo. A room's reverberation (RT60 0.3-0.6 s)
  // is still 15-25 dB above its end at 128 ms; measured on generated rooms
  // (-6 dB, 0.35 s), 128 ms stopped at 20 dB of echo loss and 256 ms reached 40.
  static constexpr std::size_t partitions = 32;
  static constexpr std::size_t bins = block + 1;  // of the 2-block transforms

  AdaptiveFilter();
  ~AdaptiveFilter();  // zeroes what it holds of either voice
  AdaptiveFilter(const AdaptiveFilter&) = delete;
  AdaptiveFilter& operator=(const AdaptiveFilter&) = delete;

  // The echo of this block, predicted from the reference (what the speaker
  // played, aligned with the microphone's block).
  void estimate(std::span<const float, block> reference, std::span<float, block> echo) noexcept;
  // Learns from the block estimate() saw: `error` is the microphone less the
  // echo predicted, less anything known to be the near side's.
  void adapt(std::span<const float, block> error) noexcept;
  // The share of the predicted echo's power still left in the error: what a
  // suppressor after the filter can take for the echo it did not cancel. 0
  // until the filter has learnt enough for its estimate to be trusted.
  float echo_left() const noexcept;
  // Forgets the room and the reference; every buffer is zeroed.
  void reset() noexcept;

 private:
  using Spectrum = std::array<std::complex<float>, bins>;

  void update_step_sizes(std::span<const float, block> error) noexcept;
  void adjust_partition_shares() noexcept;
  void constrain(std::size_t partition) noexcept;

  RealFft fft_;
  std::array<float, 2 * block> reference_{};  // the last two blocks
  std::vector<Spectrum> spectra_;             // the reference's, newest first
  std::vector<Spectrum> weights_;             // the room, per partition
  std::array<float, partitions> shares_{};    // of the step, per partition
  std::array<float, block> echo_{};           // the last estimate
  Spectrum echo_spectrum_{}, error_spectrum_{};
  std::array<float, bins> reference_power_{}, step_{};
  std::array<float, bins> error_average_{}, echo_average_{};
  std::array<float, 2 * block> frame_{};
  std::array<std::complex<float>, block> scratch_{};
  // How much of the echo predicted still shows in the error (its regression),
  // and the sums it is made of.
  float leak_ = 0, leak_cross_ = 1, leak_own_ = 1;
  // Until the filter has learnt enough for its own estimate to be trusted,
  // it learns at a rate set by the reference's power against the error's.
  float learnt_ = 0;
  bool adapted_ = false;
  std::size_t blocks_ = 0;
};

}  // namespace voice_audio::echo
