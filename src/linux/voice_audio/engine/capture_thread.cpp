#include "voice_audio/engine/capture_thread.hpp"

#include <pthread.h>

#include <algorithm>
#include <thread>

#include "call_privacy/captured_frame.hpp"
#include "platform/flags.hpp"
#include "sidetone/mix.hpp"
#include "voice_audio/engine/samples.hpp"
#include "voice_audio/tools.hpp"

namespace voice_audio {

namespace {

// Until the tool can have written what the frame still lacks, less its last
// period, which the wait on the pipe then catches as it lands. The tool writes
// every 5 ms; waking for each write would cost four wake-ups a frame.
std::chrono::microseconds quiet_time(std::size_t missing_bytes) {
  constexpr std::size_t bytes_per_ms = capture_reader::frame_bytes / 20;
  const auto pending = std::chrono::microseconds(missing_bytes * 1000 / bytes_per_ms);
  return std::max(pending - pcm_tool_period, std::chrono::microseconds::zero());
}

}  // namespace

using call_privacy::is_muted;
using call_privacy::is_stopped;

void run_capture(capture_reader::CaptureReader reader, call_privacy::Word start_word,
                 std::shared_ptr<const call_privacy::Control> control,
                 std::shared_ptr<sidetone::Monitor> monitor, CaptureSender queue,
                 std::shared_ptr<ErrorSlot> errors) {
  ::pthread_setname_np(::pthread_self(), "audio-capture");
  using Clock = std::chrono::steady_clock;
  call_privacy::Word last_word = start_word;
  auto last_frame = Clock::now();
  while (!is_stopped(control->read())) {
    auto next = reader.next_frame(*control);
    const bool stalled = next && !next.value() && Clock::now() - last_frame >= capture_stall_limit;
    if (!next || stalled) {
      // After a stop the tools are killed on purpose: not a failure.
      if (!is_stopped(control->read())) set_error(*errors, capture_stopped_text);
      break;
    }
    if (!next.value()) {
      std::this_thread::sleep_for(quiet_time(reader.missing_bytes()));
      reader.wait_for_input(capture_wait_limit);
      continue;
    }
    last_frame = Clock::now();

    call_privacy::CapturedFrame frame{bytes_to_floats(next.value()->bytes), next.value()->stamp};
    const call_privacy::Word now = control->read();
    call_privacy::apply_silencing(frame, now);
    {
      auto buffer = monitor->lock();
      sidetone::feed(*buffer, last_word, now, frame.samples,
                     platform::SIDETONE.load(std::memory_order_relaxed), is_muted(control->read()));
    }
    // A full queue (or a send task that is gone) drops the frame.
    queue.try_send(std::move(frame));
  }
}

}  // namespace voice_audio
