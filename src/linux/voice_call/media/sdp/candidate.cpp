/*
 * Turns an ICE candidate's fifth and sixth fields into the address and port that the writer puts
 * in its c= and m= lines.
 */
#include "voice_call/media/sdp/candidate.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "voice_call/media/sdp/text.hpp"

namespace voice_call::sdp {

std::optional<CandidateAddress> candidate_address(std::string_view candidate) {
  const auto parts = fields(candidate);
  if (parts.size() < 6) return std::nullopt;
  const auto port = number(parts[5], 65535);
  if (!port || *port == 0) return std::nullopt;
  std::string address(parts[4]);
  // Sixteen bytes, so either family fits; only inet_pton's verdict is used, the text is returned.
  in6_addr numeric;
  const int family = address.find(':') == std::string::npos ? AF_INET : AF_INET6;
  if (inet_pton(family, address.c_str(), &numeric) != 1) return std::nullopt;
  return CandidateAddress{std::move(address), static_cast<unsigned>(*port)};
}

}  // namespace voice_call::sdp
