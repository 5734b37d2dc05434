// What the demo leaves for people to look at: what each side heard (WAV and a
// spectrogram), both devices' diagnostics records, the timeline, and the
// figures of the call; and the checks that say whether the story came true.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "support/continuity.hpp"

namespace demo {

inline constexpr int rate = 48000;

// One second of audio at a time: its loudest frequency and peak.
struct Stretch {
  double hz = 0;
  int peak = 0;
};
Stretch stretch_at(const std::vector<std::int16_t>& samples, double from_s, double seconds = 1);

// Clicks in a tone of `hz` heard from `from_s` to `to_s` (seconds into
// `samples`), as the call tests count them (test_support::measure_continuity):
// where the tone is absent, as while it is muted, nothing is examined.
test_support::Continuity clicks_in(const std::vector<std::int16_t>& samples, double from_s,
                                   double to_s, double hz);

// The longest run of near-silence (peak at most `quiet`) in 100 ms blocks
// between the first and the last audible block: the gap a mute leaves in a
// voice that is otherwise heard. {start, length} in seconds; {0, 0} when the
// audio never became audible.
struct Gap {
  double start_s = 0;
  double length_s = 0;
};
Gap longest_gap(const std::vector<std::int16_t>& samples, int quiet = 64);

// A spectrogram of `wav` (0–2 kHz) as `png`, with a title and a caption.
// Empty when made; otherwise why not.
std::string spectrogram(const std::filesystem::path& wav, const std::filesystem::path& png,
                        const std::string& title, const std::string& caption);

// Copies every file of `from` (not recursing) into `to`, made if needed.
void copy_records(const std::filesystem::path& from, const std::filesystem::path& to);

void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace demo
