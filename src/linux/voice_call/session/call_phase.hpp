// Where one call stands, from the first step of its set-up to its end.
#pragma once

#include <ostream>
#include <string_view>

namespace voice_call {

enum class CallPhase {
  preparing,   // the connection is built, our offer or answer made, candidates gathered
  offered,     // caller: "/v2/call" is on its way to the service
  answered,    // callee: "/v2/answer" is on its way
  ringing,     // caller: the service has the call; the callee has not answered
  connecting,  // both descriptions applied; waiting for the connection and the audio engine
  in_call,     // connected to the peer it described: audio both ways
  ending,      // the service ended the call, or something failed
};

// "preparing", "offered", ... as a person reads them.
std::string_view phase_name(CallPhase phase);

inline std::ostream& operator<<(std::ostream& out, CallPhase phase) {
  return out << phase_name(phase);
}

}  // namespace voice_call
