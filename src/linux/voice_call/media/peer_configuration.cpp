#include "voice_call/media/peer_configuration.hpp"

#include "platform/settings.hpp"

namespace voice_call {

PeerConfiguration make_configuration(std::string_view stun_host, unsigned short port) {
  return PeerConfiguration{StunServer{std::string(stun_host), port}, {}};
}

PeerConfiguration make_configuration() { return make_configuration(platform::settings().stun_host); }

}  // namespace voice_call
