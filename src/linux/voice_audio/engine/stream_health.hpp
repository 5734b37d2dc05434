// When a device stream that is not running counts as stopped for the call.
#pragma once

#include <chrono>

#include "voice_audio/pipewire/stream.hpp"

namespace voice_audio {

// A new stream waits this long for the session manager to link it; the
// command-line tools this replaces were given as long before their silence
// counted as a stopped device.
inline constexpr std::chrono::seconds first_link_limit{5};
// A linked stream may be moved to another device (the default changed, a
// headset came or went); the move takes milliseconds. Unlinked for longer,
// its device has gone with nothing to take its place.
inline constexpr std::chrono::seconds relink_limit{1};

// True when a stream in `phase` for `in_phase` has stopped for good.
bool stream_gone(pipewire::StreamPhase phase, std::chrono::steady_clock::duration in_phase);
// The same for a stream as it stands now.
bool stream_gone(const pipewire::Stream& stream);

}  // namespace voice_audio
