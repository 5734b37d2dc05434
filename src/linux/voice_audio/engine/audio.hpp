// The running audio engine of one call: a PipeWire connection with a capture
// stream on the default source and a playback stream on the default sink, the
// capture and playback threads, the queues to and from the media tasks, and
// the sidetone, all under the call's control word. Releasing it stops it.
#pragma once

#include <asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "call_privacy/control.hpp"
#include "platform/result.hpp"
#include "voice_audio/engine/capture_queue.hpp"
#include "voice_audio/engine/error_slot.hpp"
#include "voice_audio/engine/playback_queue.hpp"

namespace voice_audio {

// What the engine's device streams showed, for benchmarks and tests.
struct AudioFigures {
  std::uint32_t quantum_samples = 0;  // samples per graph cycle, as last seen
  bool real_time = false;             // PipeWire's data thread ran real-time
  std::uint64_t capture_overruns = 0;
  std::uint64_t playback_underruns = 0;
};

class Audio {
 public:
  // Connects to the desktop's PipeWire and starts both streams and both
  // threads; blocks meanwhile, so run it on a blocking pool. `executor` is the
  // runtime of the task that will await captured frames. Fails with "Audio
  // start cancelled" if the call has already stopped, otherwise with
  // "Microphone start: " or "Headphone start: " and the library's reason.
  static platform::Result<Audio> start_controlled(std::shared_ptr<call_privacy::Control> control,
                                                  asio::any_io_executor executor);

  Audio(Audio&&) noexcept;
  Audio& operator=(Audio&&) noexcept;
  Audio(const Audio&) = delete;
  Audio& operator=(const Audio&) = delete;
  // Stops: sets the stopped bit, joins the capture then the playback thread,
  // then disconnects the streams.
  ~Audio();

  // The receiving end of the capture queue: present once, for the send task.
  std::optional<CaptureReceiver> take_capture();
  // A sending end of the playback queue, for the receive task.
  PlaybackSender playback() const;
  // The first failure of either thread, once there is one.
  std::optional<std::string> error() const;
  // Tells `notify` (from an audio thread) when error() has a text.
  void watch_error(std::function<void()> notify);
  // The error slot itself, shared (it can be read after the engine is gone).
  std::shared_ptr<const ErrorSlot> error_slot() const;
  AudioFigures figures() const;

 private:
  struct Engine;
  explicit Audio(std::unique_ptr<Engine> engine);
  std::unique_ptr<Engine> engine_;
};

}  // namespace voice_audio
