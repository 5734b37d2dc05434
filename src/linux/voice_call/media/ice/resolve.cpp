/*
 * Turns a host name into numeric address text by a resolver lookup and a numeric-only formatting
 * of one result, giving nothing when either fails.
 */
#include "voice_call/media/ice/resolve.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <array>

namespace voice_call::ice {

std::optional<std::string> numeric_address(const std::string& host) {
  if (host.empty()) return std::nullopt;
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
    return std::nullopt;
  // The first entry stands unless an IPv4 one is found. This points into the list, so the list is
  // freed only after getnameinfo has read it.
  const addrinfo* chosen = found;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next)
    if (a->ai_family == AF_INET) {
      chosen = a;
      break;
    }
  std::array<char, NI_MAXHOST> text{};
  const bool ok = ::getnameinfo(chosen->ai_addr, chosen->ai_addrlen, text.data(), text.size(),
                                nullptr, 0, NI_NUMERICHOST) == 0;
  ::freeaddrinfo(found);
  if (!ok) return std::nullopt;
  return std::string(text.data());
}

}  // namespace voice_call::ice
