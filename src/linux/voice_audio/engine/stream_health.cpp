/*
 * Judges a stream gone from its phase and how long it has been there: linked never, failed at
 * once, the others only past their limits.
 */
#include "voice_audio/engine/stream_health.hpp"

namespace voice_audio {

bool stream_gone(pipewire::StreamPhase phase, std::chrono::steady_clock::duration in_phase) {
  switch (phase) {
    case pipewire::StreamPhase::linked: return false;
    case pipewire::StreamPhase::connecting: return in_phase > first_link_limit;
    case pipewire::StreamPhase::unlinked: return in_phase > relink_limit;
    case pipewire::StreamPhase::failed: return true;
  }
  // Reached only by a value outside the enumerators.
  return true;
}

bool stream_gone(const pipewire::Stream& stream) {
  return stream_gone(stream.phase(), stream.in_phase_for());
}

}  // namespace voice_audio
