/*
 * Builds a call's connection settings, from the caller's own values or from the platform settings,
 * where the relay list is parsed first so that a bad one yields its error and no configuration.
 */
#include "voice_call/media/peer_configuration.hpp"

#include "platform/settings.hpp"
#include "voice_call/media/turn_servers.hpp"

namespace voice_call {

PeerConfiguration make_configuration(std::string_view stun_host, unsigned short port,
                                     std::vector<TurnServer> turn_servers) {
  return PeerConfiguration{StunServer{std::string(stun_host), port}, std::move(turn_servers)};
}

platform::Result<PeerConfiguration> make_configuration() {
  const auto& settings = platform::settings();
  auto relays = parse_turn_servers(settings.turn_servers);
  if (!relays) return relays.error();
  return make_configuration(settings.stun_host, stun_port, std::move(*relays));
}

}  // namespace voice_call
