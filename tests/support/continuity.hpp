// Counts discontinuities ("clicks") in a recording of a known tone: phase
// jumps between 5 ms blocks, and short runs of silence inside the tone.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace test_support {

// Under a sanitizer every process of a call runs several times slower and its
// audio threads miss their deadlines: the sanitizer stages look for memory and
// thread faults, and whether the sound is continuous says nothing there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool continuity_is_judged = false;
#else
inline constexpr bool continuity_is_judged = true;
#endif

// How far the loudest frequency of a second of a tone played or captured in
// real time may lie from the tone. Audio broken up by a sanitizer's missed
// deadlines spreads and shifts it (880 Hz has been heard as 860, 900 and, with
// the processors also busy, 930 Hz there), and only which tone it is counts:
// 100 Hz keeps each tone listened for apart from the other sounds of its test
// (440 and 880 Hz in a call, with the ring's 1047 and 1319 Hz; 440 and
// 1000 Hz on the engine's own).
inline constexpr double heard_tone_tolerance_hz = continuity_is_judged ? 10 : 100;

struct Continuity {
  // Where each event starts, as a sample index into the recording.
  std::vector<std::size_t> event_samples;
  // How much of the recording carried the tone, and so was examined.
  double tone_seconds = 0;

  std::size_t events() const { return event_samples.size(); }
  // Events per minute of tone examined; 0 when no tone was examined.
  double clicks_per_minute() const;
};

// The recording is cut into blocks this long; a least-squares fit of the
// expected frequency gives each block's amplitude and phase.
inline constexpr std::size_t continuity_block_samples = 240;  // 5 ms at 48 kHz
// A block's phase this far from what the tone before it predicts is an event.
inline constexpr double continuity_phase_jump_rad = 0.3;
// A block carries the tone when the fit is at least this loud (of full
// scale) and explains this share of the block's energy: blocks of silence,
// of another sound, and those where the tone starts, stops or jumps part way
// are left out.
inline constexpr double continuity_tone_floor = 0.02;
inline constexpr double continuity_min_fit_share = 0.9;
// Samples within this share of the tone's amplitude of zero (that of the
// last tone block before them)...
inline constexpr double continuity_near_zero_share = 0.01;
// ...for this long, with the tone on both sides, are an event (a gap)...
inline constexpr std::size_t continuity_gap_min_samples = 48;  // 1 ms
// ...unless longer than this: then the tone stopped (a mute, a hold) and
// started again, which is not a click.
inline constexpr std::size_t continuity_dropout_max_samples = 24000;  // 500 ms
// A block is compared with the last tone block before it across at most
// this much without the tone; further back, the tone started anew, and a
// frequency a little off the expected one would have drifted too far.
inline constexpr std::size_t continuity_bridge_max_samples = 2400;  // 50 ms
// Events closer than this to the one before are the same disturbance.
inline constexpr std::size_t continuity_merge_samples = 2400;  // 50 ms

// Discontinuities in 48 kHz mono `samples` (full scale ±1) of a sine at
// `tone_hz` (200 Hz to 20 kHz; std::invalid_argument otherwise). Only where
// the tone is present counts: silence before, after or between stretches of
// the tone is not examined, and the tone starting or stopping is no event.
Continuity measure_continuity(std::span<const float> samples, double tone_hz);

}  // namespace test_support
