// Makes decoded audio a frame longer or shorter without a click: one splice
// where the waveform repeats itself (a pitch period, or a multiple of it,
// near a frame long), cross-faded over 5 ms. In a steady sound (a held vowel,
// a tone) or a quiet one nobody hears it; in changing speech the splice
// would be heard, so it is declined there and tried again a frame later.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace voice_call::jitter {

inline constexpr std::size_t frame_samples = 960;  // 20 ms
// Audio quieter than this (RMS of full scale 1.0, about -50 dBFS) may be
// spliced anywhere.
inline constexpr float quiet_rms = 0.003f;
// A splice is steady when the audio on both sides of it matches this well
// (normalised correlation).
inline constexpr double steady_match = 0.7;
inline constexpr std::size_t splice_fade_samples = 240;  // 5 ms
// How far from a whole frame the splice may move to line up: 5 ms either
// way, one period of the lowest pitch that matters (200 Hz).
inline constexpr std::size_t splice_reach_samples = 240;

// `previous` then `frame` were decoded in that order (a frame each); the
// result is `frame` lengthened by about a frame. Empty when the audio is
// neither quiet nor steady.
std::vector<float> stretch(std::span<const float> previous, std::span<const float> frame);
// `first` then `second` (a frame each) made about one frame long. Empty
// when the audio is neither quiet nor steady, unless `forced`.
std::vector<float> shrink(std::span<const float> first, std::span<const float> second, bool forced);

}  // namespace voice_call::jitter
