// How much audio sent as lists waits ahead of the playback device (a call's
// audio comes from its jitter buffer instead, which keeps its own delay).
// Lists arrive unevenly, and a device that finds nothing to play clicks; so a
// cushion of whole frames is kept in front of it. It starts at two frames,
// grows by one each time audio comes late, and after quiet stretches gives a
// frame back by dropping a near-silent block. Plain logic over sample counts:
// the playback thread asks it what to do.
#pragma once

#include <chrono>
#include <cstddef>

namespace voice_audio {

inline constexpr std::size_t cushion_frame_samples = 960;  // 20 ms
inline constexpr unsigned cushion_start_frames = 2;
inline constexpr unsigned cushion_min_frames = 1;
// 120 ms: more than a desktop's worst scheduling stalls, less than a delay
// people notice in conversation.
inline constexpr unsigned cushion_max_frames = 6;
// Below this much audio ahead of the device, with nothing received, the next
// device cycle (at most 5.3 ms) plus a late wake-up of ours could find it dry.
inline constexpr std::size_t cushion_low_water_samples = 480;  // 10 ms
// A frame is given back only after this long without audio coming late.
inline constexpr std::chrono::seconds cushion_quiet_before_shrink{10};
// Blocks quieter than this (RMS, full scale 1.0; about -50 dBFS) may be
// dropped to shrink the cushion: nobody hears them go.
inline constexpr float cushion_drop_rms = 0.003f;

class PlayoutCushion {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PlayoutCushion(Clock::time_point now) : last_change_(now) {}

  struct ListPlan {
    std::size_t leading_silence = 0;  // samples of silence to play first
    bool drop = false;                // leave the list out
  };
  // A received list of `samples` with RMS `rms` while `waiting` samples are
  // still ahead of the device.
  ListPlan on_list(std::size_t samples, float rms, std::size_t waiting, Clock::time_point now);
  // Nothing arrived and `waiting` samples are left: true when a frame of
  // concealment must be played now.
  bool on_shortage(std::size_t waiting, Clock::time_point now);
  // The device found nothing to play.
  void on_underrun(Clock::time_point now);
  // How long the playback thread may wait for audio before it must look again.
  std::chrono::milliseconds wait_limit(std::size_t waiting) const;

  unsigned frames() const { return frames_; }
  bool started() const { return started_; }

 private:
  void grow(Clock::time_point now);

  unsigned frames_ = cushion_start_frames;
  bool started_ = false;
  bool concealing_ = false;  // within a run of late audio: it grows the cushion once
  Clock::time_point last_change_;
};

}  // namespace voice_audio
