// When our next SR/RR goes out. RFC 3550 6.2 sets a 5 s minimum for a
// session's reports, and with two members and an audio stream's bandwidth the
// computed interval never exceeds it; as Chromium does for audio, each
// interval is that 5 s scaled by a random factor in [0.5, 1.5) (6.3.1), so
// that the two sides' reports do not fall into step.
#pragma once

#include <chrono>

namespace voice_call::rtcp {

inline constexpr std::chrono::milliseconds minimum_report_interval{5000};

// `unit_random` is uniform in [0, 1); values outside (NaN too) are taken to its ends.
std::chrono::milliseconds report_interval(double unit_random);

}  // namespace voice_call::rtcp
