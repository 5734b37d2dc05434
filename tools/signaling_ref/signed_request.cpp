/*
 * Decodes the two Base64 members of a request body and checks Ed25519 signatures with libsodium.
 * Parsing proves nothing about the sender: the envelope stays a mere claim until signature_valid()
 * succeeds with that device's key. Malformed input gives an empty optional, not an exception.
 */
#include "signed_request.hpp"

#include <sodium.h>

namespace signaling_ref {

using platform::json;

namespace {

// The length is explicit because a view built from the bare literal would stop before the zero
// byte: 18 characters plus that byte make 19.
constexpr std::string_view signing_prefix{"Quorbit/request/v2\0", 19};

std::optional<std::string> base64_bytes(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  std::string bytes(text.size(), '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium accepts trailing characters and reports where it stopped, so
  // the comparison below is what refuses them. This variant requires padding: 64 bytes take 88
  // characters.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace

std::optional<SignedRequest> parse_signed_request(std::string_view http_body) {
  json outer = json::parse(http_body.begin(), http_body.end(), nullptr, false);
  if (outer.is_discarded() || !outer.is_object()) return std::nullopt;
  auto payload = base64_bytes(outer.value("payload_b64", json()));
  auto signature = base64_bytes(outer.value("signature_b64", json()));
  if (!payload || !signature || signature->size() != 64) return std::nullopt;

  SignedRequest request;
  // The payload is kept byte for byte, since writing the envelope out again could change spacing
  // or key order and break the signature.
  request.payload = std::move(*payload);
  std::copy(signature->begin(), signature->end(), request.signature.begin());
  request.envelope = json::parse(request.payload, nullptr, false);
  if (request.envelope.is_discarded() || !request.envelope.is_object()) return std::nullopt;
  return request;
}

bool signature_valid(const SignedRequest& request, const PublicKey& key) {
  std::string message(signing_prefix);
  message += request.payload;
  return crypto_sign_verify_detached(request.signature.data(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

std::optional<PublicKey> decode_public_key(const std::string& text) {
  auto bytes = base64_bytes(json(text));
  if (!bytes || bytes->size() != 32) return std::nullopt;
  PublicKey key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  if (crypto_core_ed25519_is_valid_point(key.data()) != 1) return std::nullopt;
  return key;
}

}  // namespace signaling_ref
