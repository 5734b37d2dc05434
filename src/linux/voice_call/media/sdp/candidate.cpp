#include "voice_call/media/sdp/candidate.hpp"

#include "voice_call/media/sdp/text.hpp"

namespace voice_call::sdp {

std::optional<CandidateAddress> candidate_address(std::string_view candidate) {
  const auto parts = fields(candidate);
  if (parts.size() < 6) return std::nullopt;
  const auto port = number(parts[5], 65535);
  if (!port) return std::nullopt;
  return CandidateAddress{std::string(parts[4]), static_cast<unsigned>(*port)};
}

}  // namespace voice_call::sdp
