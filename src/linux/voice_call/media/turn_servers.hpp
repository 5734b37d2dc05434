// The TURN relays of a build's settings: a space-separated list of
// turn://USER:PASSWORD@HOST:PORT?transport=udp|tcp and turns://USER:PASSWORD@HOST:PORT
// (TLS over TCP), user and password percent-encoded, IPv6 hosts in brackets.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "voice_call/media/peer_configuration.hpp"

namespace voice_call {

// Every relay of `list`, in its order; none for an empty list. A bad entry is
// a plain sentence naming its place in the list, never its password.
platform::Result<std::vector<TurnServer>> parse_turn_servers(std::string_view list);

// "udp", "tcp" or "tls".
const char* to_string(TurnTransport transport);

// The relay as a turn:// URI again, user and password percent-encoded (for a
// stack that takes URIs). It holds the password: never log it.
std::string turn_uri(const TurnServer& server);

}  // namespace voice_call
