// The check that the DTLS certificate a peer presented is the one its session
// description named. webrtcbin completes the handshake with any certificate
// and never compares it with the description's "a=fingerprint" line, so
// without this check anyone on the path could stand in for the other device.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace voice_call {

// The description's certificate fingerprint, as "<hash> <hex>" with the hash
// name and hex digits in lower case (colons kept); none when it names none,
// or names two that differ.
std::optional<std::string> sdp_fingerprint(std::string_view sdp);

// Whether the PEM certificate's SHA-256 digest is `fingerprint` (as
// sdp_fingerprint gives it). Any other hash, or a certificate that cannot be
// read, does not match.
bool certificate_matches(std::string_view pem, std::string_view fingerprint);

}  // namespace voice_call
