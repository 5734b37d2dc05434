#include "voice_audio/engine/playback_thread.hpp"

#include <pthread.h>

#include <cmath>
#include <vector>

#include "platform/thread_timing.hpp"
#include "voice_audio/engine/concealment_join.hpp"
#include "voice_audio/engine/playout_cushion.hpp"

namespace voice_audio {

using call_privacy::is_stopped;
using Clock = std::chrono::steady_clock;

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

}  // namespace

void run_playback(std::shared_ptr<PlaybackSide> side, std::function<bool()> stream_gone,
                  std::shared_ptr<const call_privacy::Control> control, PlaybackReceiver queue,
                  std::shared_ptr<ErrorSlot> errors) {
  ::pthread_setname_np(::pthread_self(), "audio-playback");
  (void)platform::request_short_slice(platform::audio_thread_slice);
  PlayoutCushion cushion(Clock::now());
  std::uint64_t underruns_seen = 0;
  // A frame of concealment and the decoder's guess of what follows it.
  std::vector<float> concealment(cushion_frame_samples + join_lookahead_samples);
  std::vector<float> guess;  // kept while the last thing played was concealment
  unsigned concealed_run = 0;  // frames of concealment since audio last came
  bool faded_out = false;      // the run outlasted concealment: silence now
  while (!is_stopped(control->read())) {
    if (stream_gone()) {
      if (!is_stopped(control->read())) set_error(*errors, playback_stopped_text);
      return;
    }
    auto received = queue.receive_for(cushion.wait_limit(side->ring.size()));
    if (std::holds_alternative<platform::Closed>(received)) return;
    if (is_stopped(control->read())) return;
    const auto now = Clock::now();
    if (const auto underruns = side->underruns.load(); underruns != underruns_seen) {
      underruns_seen = underruns;
      cushion.on_underrun(now);
    }
    if (auto* list = std::get_if<std::vector<float>>(&received)) {
      const auto plan = cushion.on_list(list->size(), rms(*list), side->ring.size(), now);
      if (plan.drop) {
        guess.clear();  // what follows no longer continues the concealment
        continue;
      }
      if (plan.leading_silence > 0) put(*side, std::vector<float>(plan.leading_silence, 0.0f));
      if (faded_out) {
        ramp(std::span(*list).first(std::min(list->size(), join_fade_samples)), 0.0f, 1.0f);
      } else if (!guess.empty()) {
        *list = join_after_concealment(guess, std::move(*list));
      }
      guess.clear();
      concealed_run = 0;
      faded_out = false;
      put(*side, *list);
      side->started.store(true, std::memory_order_relaxed);
      continue;
    }
    if (!cushion.on_shortage(side->ring.size(), now)) continue;
    if (faded_out) {
      // Explicit silence: a device left short would count underruns and grow
      // the cushion for audio that is not late but gone.
      put(*side, std::vector<float>(cushion_frame_samples, 0.0f));
      continue;
    }
    // Late audio: the decoder's own concealment, else silence. A run of
    // concealment plays on through the guess kept from the frame before.
    put(*side, guess);
    guess.clear();
    std::fill(concealment.begin(), concealment.end(), 0.0f);
    std::size_t made = 0;
    if (auto conceal = queue.concealer()) made = std::min((*conceal)(concealment), concealment.size());
    const std::size_t frame = made == 0 ? cushion_frame_samples : std::min(made, cushion_frame_samples);
    if (++concealed_run > concealment_frames_at_full) {
      ramp(std::span(concealment).first(frame), 1.0f, 0.0f);
      put(*side, std::span(concealment).first(frame));
      faded_out = true;
      continue;
    }
    put(*side, std::span(concealment).first(frame));
    if (made > frame) guess.assign(concealment.begin() + frame, concealment.begin() + made);
  }
}

}  // namespace voice_audio
