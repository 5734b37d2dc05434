// A recording of a fixed number of samples from the default microphone, for
// the microphone test: a capture stream like the call's, whose samples wait in
// a ring until read. Reads never wait.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/result.hpp"

namespace voice_audio {

class MicrophoneRecording {
 public:
  // Connects and starts recording `samples` samples (S16 LE). Fails with the
  // library's reason.
  static platform::Result<std::unique_ptr<MicrophoneRecording>> start(std::uint64_t samples);
  ~MicrophoneRecording();  // stops the stream
  MicrophoneRecording(const MicrophoneRecording&) = delete;
  MicrophoneRecording& operator=(const MicrophoneRecording&) = delete;

  // The bytes read into `out`, 0 when none are waiting, or why the recording
  // stopped before it was complete.
  platform::Result<std::size_t> read(std::span<std::uint8_t> out);
  // Every sample asked for has been recorded and read.
  bool finished() const;

  struct Impl;

 private:
  explicit MicrophoneRecording(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace voice_audio
