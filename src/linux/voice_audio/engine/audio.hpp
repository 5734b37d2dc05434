// The running audio engine of one call: the capture and playback tools, the
// capture and playback threads, the queues to and from the media tasks, and
// the sidetone, all under the call's control word. Releasing it stops it.
#pragma once

#include <asio/any_io_executor.hpp>
#include <memory>
#include <optional>
#include <string>

#include "call_privacy/control.hpp"
#include "platform/result.hpp"
#include "voice_audio/engine/capture_queue.hpp"
#include "voice_audio/engine/error_slot.hpp"
#include "voice_audio/engine/playback_queue.hpp"
#include "voice_call/command.hpp"

namespace voice_audio {

class Audio {
 public:
  // Starts both tools and both threads; blocks meanwhile, so run it on a
  // blocking pool. The selection is accepted and not consulted: the tools
  // open PipeWire's default devices. `executor` is the runtime of the task
  // that will await captured frames. Fails with "Audio start cancelled" if
  // the call has already stopped, otherwise with the text of the failed step.
  static platform::Result<Audio> start_controlled(const voice_call::Selection& selection,
                                                  std::shared_ptr<call_privacy::Control> control,
                                                  asio::any_io_executor executor);

  Audio(Audio&&) noexcept;
  Audio& operator=(Audio&&) noexcept;
  Audio(const Audio&) = delete;
  Audio& operator=(const Audio&) = delete;
  // Stops: sets the stopped bit, kills and reaps the capture then the playback
  // tool, joins the capture then the playback thread.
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

 private:
  struct Engine;
  explicit Audio(std::unique_ptr<Engine> engine);
  std::unique_ptr<Engine> engine_;
};

}  // namespace voice_audio
