/*
 * Finds the offset at which late audio best matches the decoder's guess, then cross-fades from the
 * guess into the audio that starts there; a separate helper scales samples along a straight gain
 * line.
 */
#include "voice_audio/engine/concealment_join.hpp"

#include <cmath>

namespace voice_audio {

void ramp(std::span<float> samples, float from, float to) {
  const auto n = static_cast<float>(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] *= from + (to - from) * static_cast<float>(i) / n;
}

std::vector<float> join_after_concealment(std::span<const float> guess, std::vector<float> late) {
  constexpr std::size_t fade = join_fade_samples;
  // 360 late samples are the least that will do: the largest skip, 239, then still has a full fade
  // of 120 behind it.
  if (guess.size() < fade || late.size() < join_lookahead_samples + fade) return late;

  // The skip whose start looks most like the guess (normalised correlation).
  const std::size_t most_skip = std::min(guess.size(), join_lookahead_samples);
  std::size_t best_skip = 0;
  double best = -2;
  for (std::size_t skip = 0; skip < most_skip; ++skip) {
    double cross = 0, energy = 0, guess_energy = 0;
    for (std::size_t i = 0; i < fade; ++i) {
      cross += double{guess[i]} * late[skip + i];
      energy += double{late[skip + i]} * late[skip + i];
      guess_energy += double{guess[i]} * guess[i];
    }
    const double norm = std::sqrt(energy * guess_energy);
    const double score = norm > 0 ? cross / norm : 0;
    // Silence scores 0, which beats the starting -2, and a tie keeps the smaller skip, so no more
    // audio is lost than needed.
    if (score > best) {
      best = score;
      best_skip = skip;
    }
  }

  std::vector<float> joined(late.begin() + static_cast<std::ptrdiff_t>(best_skip), late.end());
  for (std::size_t i = 0; i < fade; ++i) {
    // The weight runs from 1/121 to 120/121, never quite 0 or 1.
    const float in = static_cast<float>(i + 1) / static_cast<float>(fade + 1);
    joined[i] = (1 - in) * guess[i] + in * joined[i];
  }
  return joined;
}

}  // namespace voice_audio
