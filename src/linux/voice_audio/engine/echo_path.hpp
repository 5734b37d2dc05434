// The call's echo canceller between the two device sides, on PipeWire's data
// thread: the playback side hands over what it gave the speaker, the capture
// side pairs each microphone sample with what was played in the same graph
// cycle and has the canceller take the echo out. Both sides run on that one
// thread, so the pairing is exact to the sample; the devices' reported
// delays hold the reference back by as much as they add.
//
// Privacy: a muted or stopped call's microphone never reaches the canceller
// (those samples leave as zeros), and every change of the control word makes
// it forget both voices.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "call_privacy/control.hpp"
#include "voice_audio/echo/canceller.hpp"
#include "voice_audio/echo/sample_fifo.hpp"

namespace voice_audio {

class EchoPath {
 public:
  // No canceller: both calls below do nothing (the microphone passes as it is).
  EchoPath(std::unique_ptr<echo::Canceller> canceller, call_privacy::Word word);
  ~EchoPath();  // zeroes what it holds of the received voice
  EchoPath(const EchoPath&) = delete;
  EchoPath& operator=(const EchoPath&) = delete;

  // Playback side: the received audio as handed to the device (the sidetone,
  // the user's own voice, is left out: cancelling it would take the voice
  // itself out of the microphone).
  void played(std::span<const float> samples) noexcept;
  // Capture side: the microphone's samples, replaced in place by the
  // processed voice; `word` is the control word read for them.
  void captured(std::span<float> samples, call_privacy::Word word) noexcept;

  void capture_delay(std::uint32_t samples) noexcept { capture_delay_ = samples; }
  void playback_delay(std::uint32_t samples) noexcept { playback_delay_ = samples; }

  bool active() const { return canceller_ != nullptr; }
  // What the canceller holds the reference back by now.
  std::size_t reference_delay() const;

 private:
  void follow_device_delays(std::size_t chunk) noexcept;

  std::unique_ptr<echo::Canceller> canceller_;
  call_privacy::Word word_;
  // Played but not yet paired with a microphone sample: at most a cycle or
  // two, unless one side has stopped for a while.
  echo::SampleFifo<8192> played_;
  std::uint32_t capture_delay_ = 0, playback_delay_ = 0;
};

}  // namespace voice_audio
