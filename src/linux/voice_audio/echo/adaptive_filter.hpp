// The linear part of echo cancellation: a model of the room, from what the
// speaker played to what the microphone picked up, that predicts the echo of
// each block. A partitioned-block frequency-domain adaptive filter
// (overlap-save; the gradient constrained one partition at a time) that
// learns as a Kalman filter does, per partition and bin: each weight keeps
// how uncertain it is, and the error is shared out among the weights by
// their uncertainty against the part of the error no weight can explain
// (the near side's sound). This is the frequency-domain Kalman filter of
// Enzner and Vary ("Frequency-domain adaptive Kalman filter for acoustic
// echo control in hands-free telephones", 2006) in its partitioned form
// (Kuech, Mabande and Enzner, 2014): a weight that is sure learns little, a
// near voice in the error slows every weight at once, and colored speech
// converges about as fast as noise (measured: 27 dB where a step-size
// controlled NLMS gave 11 after 6 s of speech in a -6 dB room).
//
// Every decision here is taken on the error the caller hands to adapt(), so
// the caller can take out of it what it knows is the near side's
// (SteadySounds): a steady near sound then no longer slows the learning.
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
  // The power per bin of the room's reverberation beyond the filter's tail,
  // for this block: the last partition's echo carried on at the decay the
  // partitions before it show. In the units of a block's transform with a
  // window whose squares sum to one block (the suppressor's). Zero until the
  // estimate is trusted.
  std::span<const float, bins> late_echo() const noexcept { return late_; }
  // The power per bin of the echo the filter may have missed in the block
  // adapt() last saw: its weights' uncertainty times the reference's power
  // (the units of late_echo()). Large while it is still learning a room,
  // from the first block on, and small once it knows it; a near voice does
  // not raise it, so a suppressor that lowers it spares the voice (measured
  // on rooms with speech: 17 dB of echo loss in the first second where none
  // was, the near voice in double talk 0.3-0.5 dB lower).
  std::span<const float, bins> missed_echo() const noexcept { return missed_; }
  // Forgets the room and the reference; every buffer is zeroed.
  void reset() noexcept;

 private:
  using Spectrum = std::array<std::complex<float>, bins>;

  // The echo left in the error, for echo_left(), and whether the filter's
  // estimate can be trusted yet.
  void update_leak(std::span<const float, block> error) noexcept;
  void update_late_echo() noexcept;
  void constrain(std::size_t partition) noexcept;

  RealFft fft_;
  std::array<float, 2 * block> reference_{};  // the last two blocks
  std::vector<Spectrum> spectra_;             // the reference's, newest first
  std::vector<Spectrum> weights_;             // the room, per partition
  // How far each weight may be off (the expected |error|^2 of it), per
  // partition and bin; and the error's power that no weight explains.
  std::vector<std::array<float, bins>> uncertainty_;
  std::array<float, bins> unexplained_{};
  std::array<float, bins> late_{}, missed_{};
  std::array<float, block> echo_{};           // the last estimate
  Spectrum echo_spectrum_{}, error_spectrum_{};
  std::array<float, bins> error_average_{}, echo_average_{};
  std::array<float, 2 * block> frame_{};
  std::array<std::complex<float>, block> scratch_{};
  // How much of the echo predicted still shows in the error (its regression),
  // and the sums it is made of.
  float leak_ = 0, leak_cross_ = 1, leak_own_ = 1;
  // How much the far side has played so far, in blocks of full level:
  // before enough of it the estimate is not trusted.
  float learnt_ = 0;
  bool adapted_ = false;
  std::size_t blocks_ = 0;
};

}  // namespace voice_audio::echo
