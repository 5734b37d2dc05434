// The capture thread: cuts the microphone's samples into stamped frames,
// silences what the control word no longer allows and hands the frames to the
// send task.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "call_privacy/control.hpp"
#include "capture_reader/capture_reader.hpp"
#include "voice_audio/engine/capture_queue.hpp"
#include "voice_audio/engine/device_sides.hpp"
#include "voice_audio/engine/error_slot.hpp"

namespace voice_audio {

inline constexpr const char* capture_stopped_text =
    "Microphone capture stopped. Check Ubuntu sound settings and headset connection.";

// The longest the thread waits for audio before it looks at the control word
// again, so that a stop or a mute change is noticed within one frame time even
// when the device delivers nothing.
inline constexpr std::chrono::milliseconds capture_wait_limit{20};

// True once the device stream has gone for good (see stream_gone).
using StreamGone = std::function<bool()>;

// The capture ring as the reader's source: it ends once the stream has gone
// and nothing is left in the ring.
class CaptureRingSource final : public capture_reader::ByteSource {
 public:
  CaptureRingSource(std::shared_ptr<CaptureSide> side, StreamGone gone)
      : side_(std::move(side)), gone_(std::move(gone)) {}

  platform::Result<std::size_t> read(std::span<std::uint8_t> out) override;
  void wait(std::size_t wanted, std::chrono::milliseconds limit) override;

 private:
  std::shared_ptr<CaptureSide> side_;
  StreamGone gone_;
};

// Runs until the stopped bit is set or capture ends (then, unless stopped,
// `capture_stopped_text` goes to `errors`). The queue end is closed on return.
void run_capture(capture_reader::CaptureReader reader,
                 std::shared_ptr<const call_privacy::Control> control, CaptureSender queue,
                 std::shared_ptr<ErrorSlot> errors);

}  // namespace voice_audio
