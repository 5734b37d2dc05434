// Moments inside a call's set-up that no event shows (candidates gathered,
// the remote description set, ICE connected, the connection secured, the
// audio engine started), for the call benchmark. Only the test executable
// can be told where to write them (its QUORBIT_TIMELINE_FILE setting); the
// release executable writes nothing.
//
//   4518093467211 ice-connected
//
// One line per moment: CLOCK_MONOTONIC nanoseconds (the clock of
// std::chrono::steady_clock, shared by every process of the machine), then
// the moment's name, appended with one write so lines of threads never mix.
#pragma once

#include <string_view>

namespace platform::timeline {

// Whether moments are written at all.
bool enabled();

// Writes `moment` (one word) with the time now; nothing when not enabled, and
// a failed write is dropped: the benchmark then sees the moment missing.
void mark(std::string_view moment);

}  // namespace platform::timeline
