// How a call's peer connection is set up: one STUN server on UDP port 19302,
// no TURN server, UDP candidates only; everything else the stack's default.
#pragma once

#include <string>
#include <string_view>

namespace voice_call {

inline constexpr unsigned short stun_port = 19302;

struct PeerConfiguration {
  std::string stun_server;  // "stun://HOST:19302"
};

// `port` other than 19302 only for tests with a STUN server of their own.
PeerConfiguration make_configuration(std::string_view stun_host, unsigned short port = stun_port);
// With the STUN host of this build's settings.
PeerConfiguration make_configuration();

}  // namespace voice_call
