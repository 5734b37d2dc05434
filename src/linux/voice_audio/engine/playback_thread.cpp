#include "voice_audio/engine/playback_thread.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/thread_timing.hpp"
#include "voice_audio/engine/concealment_join.hpp"
#include "voice_audio/engine/playout_cushion.hpp"

namespace voice_audio {

using call_privacy::is_stopped;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

float rms(const std::vector<float>& samples) {
  if (samples.empty()) return 0.0f;
  double sum = 0;
  for (float x : samples) sum += double{x} * x;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

void put(PlaybackSide& side, std::span<const float> samples) {
  (void)side.ring.write(samples);  // the ring outlasts any cushion; a stalled device drops
}

// How long to wait for lists while a frame source plays: until the audio
// ahead of the device runs down to the low water mark, or a few
// milliseconds while the source has nothing yet (its playout starts when
// enough has arrived).
std::chrono::milliseconds source_wait(std::size_t waiting) {
  if (waiting < cushion_low_water_samples) return 5ms;
  const auto ms = (waiting - cushion_low_water_samples) / (cushion_frame_samples / 20);
  return std::clamp(std::chrono::milliseconds(ms), 1ms, 20ms);
}

}  // namespace

void run_playback(std::shared_ptr<PlaybackSide> side, std::function<bool()> stream_gone,
                  std::shared_ptr<const call_privacy::Control> control, PlaybackReceiver queue,
                  std::shared_ptr<ErrorSlot> errors) {
  ::pthread_setname_np(::pthread_self(), "audio-playback");
  (void)platform::request_short_slice(platform::audio_thread_slice);
  PlayoutCushion cushion(Clock::now());
  std::uint64_t underruns_seen = 0;
  std::vector<float> turn(frame_source_samples);
  unsigned silent_run = 0;  // frames of silence since a list last came
  bool faded_out = false;   // the run lasted: the next list fades in
  while (!is_stopped(control->read())) {
    if (stream_gone()) {
      if (!is_stopped(control->read())) set_error(*errors, playback_stopped_text);
      return;
    }
    // A frame source (the call's jitter buffer) keeps the delay itself: the
    // ring only carries its turns to the device, topped up just before the
    // device would run short.
    const auto source = queue.frame_source();
    if (source) {
      while (side->ring.size() < cushion_low_water_samples) {
        const std::size_t n = std::min((*source)(turn), turn.size());
        if (n == 0) break;
        put(*side, std::span(turn).first(n));
        side->started.store(true, std::memory_order_relaxed);
      }
    }
    const std::size_t waiting = side->ring.size();
    auto received = queue.receive_for(source ? source_wait(waiting) : cushion.wait_limit(waiting));
    if (std::holds_alternative<platform::Closed>(received)) return;
    if (is_stopped(control->read())) return;
    const auto now = Clock::now();
    if (const auto underruns = side->underruns.load(); underruns != underruns_seen) {
      underruns_seen = underruns;
      cushion.on_underrun(now);
    }
    if (auto* list = std::get_if<std::vector<float>>(&received)) {
      if (source) {
        put(*side, *list);
        side->started.store(true, std::memory_order_relaxed);
        continue;
      }
      const auto plan = cushion.on_list(list->size(), rms(*list), side->ring.size(), now);
      if (plan.drop) continue;
      if (plan.leading_silence > 0) put(*side, std::vector<float>(plan.leading_silence, 0.0f));
      if (faded_out) ramp(std::span(*list).first(std::min(list->size(), join_fade_samples)), 0.0f, 1.0f);
      silent_run = 0;
      faded_out = false;
      put(*side, *list);
      side->started.store(true, std::memory_order_relaxed);
      continue;
    }
    if (source || !cushion.on_shortage(side->ring.size(), now)) continue;
    // Late lists: silence, so that a device left short does not count
    // underruns and grow the cushion for audio that is not late but gone.
    put(*side, std::vector<float>(cushion_frame_samples, 0.0f));
    if (++silent_run > concealment_frames_at_full) faded_out = true;
  }
}

}  // namespace voice_audio
