/*
 * Gives each call phase a fixed text, which the stream operator also prints.
 */
#include "voice_call/session/call_phase.hpp"

namespace voice_call {

std::string_view phase_name(CallPhase phase) {
  switch (phase) {
    case CallPhase::preparing: return "preparing";
    case CallPhase::offered: return "offered";
    case CallPhase::answered: return "answered";
    case CallPhase::ringing: return "ringing";
    case CallPhase::connecting: return "connecting";
    case CallPhase::in_call: return "in call";
    case CallPhase::ending: return "ending";
  }
  // Reached only by a value that matches no enumerator, such as one cast from an integer.
  return "unknown";
}

}  // namespace voice_call
