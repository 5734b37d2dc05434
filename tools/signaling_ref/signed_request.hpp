// A signed request as the service receives it: the HTTP body
// {"payload_b64":…,"signature_b64":…}, the payload bytes it carries and the
// envelope they hold. Written independently of the client's code, so each
// side checks the other.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"

namespace signaling_ref {

using PublicKey = std::array<unsigned char, 32>;

struct SignedRequest {
  std::string payload;  // exactly the bytes that were signed
  std::array<unsigned char, 64> signature{};
  platform::json envelope;  // the payload parsed; always an object
};

// Nothing when the body is not the two Base64 members or the payload is not
// a JSON object.
std::optional<SignedRequest> parse_signed_request(std::string_view http_body);

// Ed25519 over "Quorbit/request/v2", one zero byte, then the payload.
bool signature_valid(const SignedRequest& request, const PublicKey& key);

// Standard Base64 of exactly 32 bytes that make a usable Ed25519 key.
std::optional<PublicKey> decode_public_key(const std::string& text);

}  // namespace signaling_ref
