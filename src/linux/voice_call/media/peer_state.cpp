/*
 * Maps each peer state to a string literal, so the returned view never dangles.
 */
#include "voice_call/media/peer_state.hpp"

namespace voice_call {

std::string_view state_name(PeerState state) {
  switch (state) {
    case PeerState::Unspecified: return "Unspecified";
    case PeerState::New: return "New";
    case PeerState::Connecting: return "Connecting";
    case PeerState::Connected: return "Connected";
    case PeerState::Disconnected: return "Disconnected";
    case PeerState::Failed: return "Failed";
    case PeerState::Closed: return "Closed";
  }
  // Reached only by a value outside the enumerators.
  return "Unspecified";
}

}  // namespace voice_call
