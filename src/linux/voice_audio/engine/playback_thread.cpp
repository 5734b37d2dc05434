#include "voice_audio/engine/playback_thread.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>

#include "call_privacy/captured_frame.hpp"
#include "platform/flags.hpp"
#include "sidetone/mix.hpp"
#include "voice_audio/engine/samples.hpp"

namespace voice_audio {

using call_privacy::is_muted;
using call_privacy::is_stopped;

namespace {

// Writes everything, waiting as long as the pipe needs.
bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// The tool's pipe holds at most this much. A default pipe holds 64 KiB,
// 680 ms of audio: every block of silence written ahead of late audio stayed
// in it, and the call's delay grew to that and stayed there.
constexpr int pipe_bytes = 4096;

// Whether the tool still has a whole block waiting in its pipe; false when
// that cannot be told.
bool block_waiting(int fd) {
  int queued = 0;
  return ::ioctl(fd, FIONREAD, &queued) == 0 &&
         queued >= static_cast<int>(call_privacy::frame_samples * 2);
}

struct SampleState {
  unsigned level;
  bool muted;
};

}  // namespace

void run_playback(platform::UniqueFd sink, std::shared_ptr<const call_privacy::Control> control,
                  PlaybackReceiver queue, std::shared_ptr<sidetone::Monitor> monitor,
                  std::shared_ptr<ErrorSlot> errors) {
  ::pthread_setname_np(::pthread_self(), "audio-playback");
  // A playback tool that dies must show as a failed write (EPIPE), not as a
  // SIGPIPE for the whole process. Blocked for this thread only.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  if (is_stopped(control->read())) return;
  (void)::fcntl(sink.get(), F_SETPIPE_SZ, pipe_bytes);  // not a pipe (a test's file): as it is
  call_privacy::Word last_word = control->read();
  for (;;) {
    auto received = queue.receive_for(playback_wait);
    if (std::holds_alternative<platform::Closed>(received)) return;
    // Silence only keeps the device from running dry: none while the tool
    // still has a block to play, or it would delay all later audio.
    if (std::holds_alternative<TimedOut>(received) && block_waiting(sink.get())) {
      if (is_stopped(control->read())) return;
      continue;
    }
    std::vector<float> samples = std::holds_alternative<TimedOut>(received)
                                     ? std::vector<float>(call_privacy::frame_samples, 0.0f)
                                     : std::move(std::get<std::vector<float>>(received));
    {
      auto buffer = monitor->lock();
      sidetone::mix(*buffer, last_word, control->read(), samples, [&] {
        return SampleState{platform::SIDETONE.load(std::memory_order_relaxed),
                           is_muted(control->read())};
      });
    }
    if (is_stopped(control->read())) return;
    if (!write_all(sink.get(), floats_to_bytes(samples))) {
      if (!is_stopped(control->read())) set_error(*errors, playback_stopped_text);
      return;
    }
    if (is_stopped(control->read())) return;
  }
}

}  // namespace voice_audio
