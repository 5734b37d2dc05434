// The reference signaling service's reading of a signed request: the HTTP
// body {"payload_b64","signature_b64"} read by
// signaling_ref::parse_signed_request, then its signature checked.
//
// Checks (signed_request.hpp, voice_identity/envelope.hpp): a request is read
// exactly when the body is a JSON object whose two members are Base64 text
// (the signature 64 bytes) and whose payload is a JSON object; the envelope is
// that payload parsed. The client's own writing of the same payload and
// signature (voice_identity::http_body) reads back to the same request, so
// the two independent sides agree; the payload signed as the client signs it
// (voice_identity::signed_message) with a fixed key passes signature_valid,
// and the received signature passes only if it is that signature.
#include <sodium.h>

#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "platform/json.hpp"
#include "signaling_ref/signed_request.hpp"
#include "voice_identity/envelope.hpp"

namespace {

using platform::json;

struct Keys {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
};

const Keys& keys() {
  static const Keys k = [] {
    Keys made;
    unsigned char seed[crypto_sign_SEEDBYTES];
    for (std::size_t i = 0; i < sizeof seed; ++i) seed[i] = static_cast<unsigned char>(i * 7 + 1);
    crypto_sign_seed_keypair(made.pk, made.sk, seed);
    return made;
  }();
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (sodium_init() < 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto request = signaling_ref::parse_signed_request(body);

  const json outer = json::parse(body, nullptr, false);
  const bool shaped = !outer.is_discarded() && outer.is_object() && outer.contains("payload_b64") &&
                      outer["payload_b64"].is_string() && outer.contains("signature_b64") &&
                      outer["signature_b64"].is_string();
  if (!shaped) {
    FUZZ_CHECK(!request);
    return 0;
  }
  if (!request) return 0;
  FUZZ_CHECK(request->envelope.is_object());
  FUZZ_CHECK(request->envelope == json::parse(request->payload));

  // The client's writing of the same request reads back the same.
  voice_identity::Signature signature;
  std::copy(request->signature.begin(), request->signature.end(), signature.begin());
  const std::string again_body = voice_identity::http_body(request->payload, signature);
  auto again = signaling_ref::parse_signed_request(again_body);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->payload == request->payload && again->signature == request->signature);
  FUZZ_CHECK(again->envelope == request->envelope);

  // Signed as the client signs: valid; the received signature: only if equal.
  signaling_ref::PublicKey key;
  std::copy(std::begin(keys().pk), std::end(keys().pk), key.begin());
  const std::string message = voice_identity::signed_message(request->payload);
  signaling_ref::SignedRequest signed_copy = *request;
  crypto_sign_detached(signed_copy.signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       keys().sk);
  FUZZ_CHECK(signaling_ref::signature_valid(signed_copy, key));
  FUZZ_CHECK(signaling_ref::signature_valid(*request, key) ==
             (request->signature == signed_copy.signature));
  return 0;
}
