#include "voice_audio/engine/capture_thread.hpp"

#include <pthread.h>

#include <atomic>

#include "call_privacy/captured_frame.hpp"
#include "platform/thread_timing.hpp"
#include "voice_audio/engine/samples.hpp"

namespace voice_audio {

using call_privacy::is_stopped;

platform::Result<std::size_t> CaptureRingSource::read(std::span<std::uint8_t> out) {
  const std::size_t n = side_->ring.read(out);
  if (n == 0 && gone_())
    return platform::error("capture stream ended");
  return n;
}

void CaptureRingSource::wait(std::size_t wanted, std::chrono::milliseconds limit) {
  side_->wanted.store(wanted);
  // What arrived before `wanted` was set rang no bell. The fence pairs with
  // the data thread's, so that one of the two sees the other's news.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (side_->ring.size() >= wanted) return;
  side_->bell.wait(limit);
}

void run_capture(capture_reader::CaptureReader reader,
                 std::shared_ptr<const call_privacy::Control> control, CaptureSender queue,
                 std::shared_ptr<ErrorSlot> errors) {
  ::pthread_setname_np(::pthread_self(), "audio-capture");
  (void)platform::request_short_slice(platform::audio_thread_slice);
  while (!is_stopped(control->read())) {
    auto next = reader.next_frame(*control);
    if (!next) {
      // After a stop the streams go on purpose: not a failure.
      if (!is_stopped(control->read())) set_error(*errors, capture_stopped_text);
      break;
    }
    if (!next.value()) {
      reader.wait_for_input(capture_wait_limit);
      continue;
    }
    call_privacy::CapturedFrame frame{bytes_to_floats(next.value()->bytes), next.value()->stamp};
    call_privacy::apply_silencing(frame, control->read());
    // A full queue (or a send task that is gone) drops the frame.
    queue.try_send(std::move(frame));
  }
}

}  // namespace voice_audio
