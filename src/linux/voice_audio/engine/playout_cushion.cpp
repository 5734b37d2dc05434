/*
 * Turns counts of waiting samples into advice for the playback thread. A list brings silence or a
 * drop, and a shortage brings concealment. frames_ sets the depth; last_change_ dates growth and
 * shrinking alike, so either restarts the ten quiet seconds.
 */
#include "voice_audio/engine/playout_cushion.hpp"

#include <algorithm>

namespace voice_audio {

using namespace std::chrono_literals;

PlayoutCushion::ListPlan PlayoutCushion::on_list(std::size_t samples, float rms,
                                                 std::size_t waiting, Clock::time_point now) {
  concealing_ = false;
  const std::size_t target = std::size_t{frames_} * cushion_frame_samples;
  if (!started_) {
    started_ = true;
    // A first list of 960 with nothing waiting: 1920 - 0 - 960 gives 960 samples of silence.
    return {target > waiting + samples ? target - waiting - samples : 0, false};
  }
  if (now - last_change_ >= cushion_quiet_before_shrink && frames_ > cushion_min_frames) {
    --frames_;
    last_change_ = now;
  }
  // At two frames, a quiet list of 960 is dropped only when more than 1920 samples already wait.
  const std::size_t excess_from = std::size_t{frames_ + 1} * cushion_frame_samples;
  return {0, waiting + samples > excess_from && rms < cushion_drop_rms};
}

bool PlayoutCushion::on_shortage(std::size_t waiting, Clock::time_point now) {
  if (!started_ || waiting >= cushion_low_water_samples) return false;
  if (!concealing_) grow(now);
  concealing_ = true;
  return true;
}

void PlayoutCushion::on_underrun(Clock::time_point now) {
  if (started_) grow(now);
}

void PlayoutCushion::grow(Clock::time_point now) {
  frames_ = std::min(frames_ + 1, cushion_max_frames);
  last_change_ = now;
}

std::chrono::milliseconds PlayoutCushion::wait_limit(std::size_t waiting) const {
  if (!started_ || waiting <= cushion_low_water_samples) return started_ ? 1ms : 20ms;
  // At 48 samples per millisecond, 960 waiting gives 10 ms.
  const auto ms = (waiting - cushion_low_water_samples) / (cushion_frame_samples / 20);
  return std::clamp(std::chrono::milliseconds(ms), 1ms, 20ms);
}

}  // namespace voice_audio
