// Real speech for echo tests without recordings: espeak-ng's synthetic voice,
// resampled by sox to 48 kHz and scaled to a level.
#pragma once

#include <initializer_list>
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

// `samples` of silence with the first `length_s` seconds of `line` said at
// each of `starts_s` (seconds): one talker's part of a conversation.
std::vector<float> said_at(const std::vector<float>& line, std::initializer_list<double> starts_s, double length_s,
                           std::size_t samples);

}  // namespace test_support
