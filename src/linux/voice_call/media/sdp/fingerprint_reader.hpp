// The a=fingerprint the peer's DTLS certificate is checked against
// (RFC 8122): "sha-256 AB:CD:...", at media or session level.
#pragma once

#include <variant>

#include "voice_call/media/sdp/description.hpp"
#include "voice_call/media/sdp/transport_scopes.hpp"

namespace voice_call::sdp {

enum class FingerprintFault {
  none,      // no a=fingerprint with a value
  unusable,  // no well-formed sha-256 one, or two sha-256 ones that differ
};

// Every sha-256 fingerprint named for the audio must be the same one; other
// hashes are ignored, but alone they leave nothing to check the certificate by.
std::variant<Fingerprint, FingerprintFault> read_fingerprint(const TransportScopes& scopes);

}  // namespace voice_call::sdp
