// The signed request envelope: the exact bytes that are signed and sent for
// one request to the signaling service, as plain functions over values.
//
//   payload:   {"body":{},"installation_id":"install-…","nonce":"…","route":"/v2/poll","timestamp":1700000000,"version":2}
//   signed:    "Quorbit/request/v2" 0x00 payload
//   HTTP body: {"payload_b64":"…","signature_b64":"…"}
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "voice_identity/identity.hpp"

namespace voice_identity {

inline constexpr int envelope_version = 2;
// Domain separation: a request signature can never pass for any other signed text.
inline constexpr std::string_view request_signing_prefix{"Quorbit/request/v2\0", 19};

// Whole seconds since the Unix epoch; fails for a clock set before it.
platform::Result<std::int64_t> unix_seconds(std::chrono::system_clock::time_point now);

// The compact envelope, keys in ascending byte order at every level.
std::string envelope_payload(const platform::json& body, const std::string& installation_id,
                             const std::string& nonce, const std::string& route,
                             std::int64_t timestamp);

// The prefix, one zero byte, then the payload.
std::string signed_message(std::string_view payload);

// {"payload_b64":…,"signature_b64":…}, standard Base64 with padding.
std::string http_body(std::string_view payload, const Signature& signature);

}  // namespace voice_identity
