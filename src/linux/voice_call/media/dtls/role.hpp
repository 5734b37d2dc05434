// Which end of the DTLS handshake we are, as the descriptions' a=setup decide.
#pragma once

#include <string_view>

namespace voice_call::dtls {

enum class Role { client, server };  // a=setup:active -> client, passive -> server

constexpr std::string_view role_name(Role role) {
  return role == Role::client ? "client" : "server";
}

}  // namespace voice_call::dtls
