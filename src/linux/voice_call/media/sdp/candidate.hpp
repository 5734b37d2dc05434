// The connection address of an ICE candidate attribute (RFC 8839 5.1):
//   candidate:1 1 UDP 2015363327 192.0.2.10 50000 typ host generation 0
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voice_call::sdp {

struct CandidateAddress {
  std::string address;
  unsigned port = 0;
  bool operator==(const CandidateAddress&) const = default;
};

// None when the value has fewer than six fields, an address that is not a
// numeric IPv4 or IPv6 one (an mDNS name cannot stand in a c= line) or a port
// that is not a number from 1 to 65535 (port 0 would mark the m-line refused).
std::optional<CandidateAddress> candidate_address(std::string_view candidate);

}  // namespace voice_call::sdp
