// How a call's peer connection is set up: one STUN server on UDP port 19302,
// the TURN relays of this build's settings (none by default), UDP host and
// server-reflexive candidates beside any relayed ones.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace voice_call {

inline constexpr unsigned short stun_port = 19302;

struct StunServer {
  std::string host;
  unsigned short port = stun_port;
};

enum class TurnTransport { udp, tcp, tls };

// One relay, as a `turn:`/`turns:` URI names it. The password is a secret: it
// never appears in an event, a record, the timeline or a log.
struct TurnServer {
  std::string host;
  unsigned short port = 3478;
  TurnTransport transport = TurnTransport::udp;
  std::string username;
  std::string password;
};

struct PeerConfiguration {
  StunServer stun;
  std::vector<TurnServer> turn_servers;
};

// `port` other than 19302 only for tests with a STUN server of their own.
PeerConfiguration make_configuration(std::string_view stun_host, unsigned short port = stun_port,
                                     std::vector<TurnServer> turn_servers = {});
// With the STUN host and TURN relays of this build's settings; a bad relay
// list is an error the user sees (it never holds a password).
platform::Result<PeerConfiguration> make_configuration();

}  // namespace voice_call
