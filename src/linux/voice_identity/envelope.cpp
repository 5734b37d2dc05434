/*
 * Builds the texts of one signed request, without keeping any state. The payload from
 * envelope_payload goes through signed_message to become the bytes to sign, and then, with the
 * signature, into http_body. Both steps need the identical payload string, because the signature
 * covers its exact bytes.
 */
#include "voice_identity/envelope.hpp"

#include "voice_identity/base64.hpp"

namespace voice_identity {

platform::Result<std::int64_t> unix_seconds(std::chrono::system_clock::time_point now) {
  auto since_epoch = now.time_since_epoch();
  // Tested before the cast, which rounds toward zero: half a second before 1970 would otherwise
  // come out as a valid 0.
  if (since_epoch.count() < 0) return platform::error("System clock is set before 1970");
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

std::string envelope_payload(const platform::json& body, const std::string& installation_id,
                             const std::string& nonce, const std::string& route,
                             std::int64_t timestamp) {
  // Objects keep their keys in byte order, so the members come out exactly in
  // the order the service expects and the signature covers.
  platform::json envelope = platform::json::object();
  envelope["body"] = body;
  envelope["installation_id"] = installation_id;
  envelope["nonce"] = nonce;
  envelope["route"] = route;
  envelope["timestamp"] = timestamp;
  envelope["version"] = envelope_version;
  return platform::to_text(envelope);
}

std::string signed_message(std::string_view payload) {
  std::string message;
  // The prefix's 19 bytes already include the closing zero byte.
  message.reserve(request_signing_prefix.size() + payload.size());
  message.append(request_signing_prefix);
  message.append(payload);
  return message;
}

std::string http_body(std::string_view payload, const Signature& signature) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(payload.data());
  // Base64 carries the payload byte for byte, with no JSON escaping of its quotes.
  return platform::to_text(platform::json{
      {"payload_b64", base64_encode(bytes, payload.size())},
      {"signature_b64", base64_encode(signature.data(), signature.size())},
  });
}

}  // namespace voice_identity
