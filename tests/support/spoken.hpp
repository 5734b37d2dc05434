// Real speech for echo tests without recordings: espeak-ng's synthetic voice,
// resampled by sox to 48 kHz and scaled to a level.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// `text` spoken by espeak-ng `voice` (e.g. "en-us", "en-gb+f3") at 48 kHz,
// its voiced parts at `rms_dbfs` (of full scale 1.0; pauses under 40 dB
// below the peak level are left out of the level). Empty when espeak-ng or
// sox is missing.
std::vector<float> spoken(const std::string& text, const std::string& voice, double rms_dbfs);

// `parts` laid end to end, each after `gap_s` seconds of silence, and padded
// with silence (or cut) to `samples`.
std::vector<float> with_pauses(const std::vector<std::vector<float>>& parts, double gap_s, std::size_t samples);

}  // namespace test_support
