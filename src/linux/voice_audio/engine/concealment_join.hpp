// Joins audio that arrives late to the concealment played in its place. The
// concealment ran on past the late audio's start, so starting it where it
// began would jump back in the waveform: an audible click in a held vowel (or
// a tone). Instead the late audio is entered where it lines up best with the
// decoder's guess of what would follow, within one pitch period, and faded in.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace voice_audio {

// How much of the decoder's guess is kept past each concealed frame: 5 ms,
// one period of the lowest pitch that matters (200 Hz) and so the longest
// stretch of late audio skipped to line up.
inline constexpr std::size_t join_lookahead_samples = 240;
// The cross-fade from the guess into the late audio: 2.5 ms.
inline constexpr std::size_t join_fade_samples = 120;

// Concealment drifts from the voice it stands in for and, held long, turns
// to noise (a far side that hung up leaves a burst of it). After this many
// frames (100 ms) the next frame of concealment fades out, and silence
// follows until audio comes again, fading in.
inline constexpr unsigned concealment_frames_at_full = 5;

// Scales `samples` by a gain going in a straight line from `from` (at the
// first sample) towards `to` (reached just past the last).
void ramp(std::span<float> samples, float from, float to);

// `guess`: what the decoder would have played next (join_lookahead_samples).
// Returns `late` with at most join_lookahead_samples skipped from its start
// and its first join_fade_samples faded in from the guess; `late` as it is
// when either is too short to line up.
std::vector<float> join_after_concealment(std::span<const float> guess, std::vector<float> late);

}  // namespace voice_audio
