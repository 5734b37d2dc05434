// Echo cancellation and noise suppression for the microphone of a call: what
// the speaker played (the reference) is taken out of what the microphone
// picked up by an adaptive filter at 16 kHz (AdaptiveFilter, which learns
// without the near side's steady sounds, SteadySounds), then what it left
// of the echo and steady background noise are lowered (Suppressor). Audio enters and leaves at
// 48 kHz in chunks of any length (speexdsp's resamplers); what comes out
// lags by latency_samples.
//
// Nothing here allocates, locks or waits once made, so it can run on the
// audio device's real-time thread. Whatever it holds of either voice is
// zeroed by reset() and on destruction.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace voice_audio::echo {

// Samples at 48 kHz handled as one block: 8 ms, 128 samples at 16 kHz.
inline constexpr std::size_t block_samples = 384;
// The echo that can be cancelled ends this long after the reference played
// (beyond the delay the devices report, see Canceller::set_reference_delay).
inline constexpr std::size_t tail_ms = 256;
// The most of the devices' own delay the reference can be held back by.
inline constexpr std::size_t max_reference_delay_samples = 9600;  // 200 ms

class Canceller {
 public:
  // Throws std::bad_alloc when the resamplers cannot be made.
  Canceller();
  ~Canceller();
  Canceller(const Canceller&) = delete;
  Canceller& operator=(const Canceller&) = delete;

  // `microphone` is replaced by the processed voice; `reference` is what was
  // handed to the speaker while those samples were recorded (as many).
  void process(std::span<float> microphone, std::span<const float> reference) noexcept;

  // Holds the reference back by `samples` (at most
  // max_reference_delay_samples) before it meets the microphone: the delay
  // the devices add on both sides, so that the filter's length goes to the
  // room and not to buffers. A change costs the filter its learning.
  void set_reference_delay(std::size_t samples) noexcept;
  std::size_t reference_delay() const noexcept;

  // Output lags input by this much at 48 kHz: one block, the suppressor's
  // overlap and the resamplers' filters.
  std::size_t latency_samples() const noexcept;

  // Forgets both voices and everything learnt; the buffers are zeroed. The
  // reference delay stays.
  void reset() noexcept;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace voice_audio::echo
