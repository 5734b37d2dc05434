// What one exchange with the signaling service comes to: the caller's result
// (the response object or a short error code) and the "diagnostic" event that
// reports the exchange to the host.
//
//   {"category":"server","event":"diagnostic","http_status":400,"route":"/v2/call","server_code":"request_time"}
#pragma once

#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace voice_identity {

struct Verdict {
  platform::json diagnostic;
  platform::Result<platform::json> result;
};

// Objects and arrays nested deeper than this make a body invalid: copying or
// writing a value recurses once per level, and the 2 MB a response may have
// nest a million levels deep, far past what a thread's stack holds. The
// service's answers nest three or four levels.
inline constexpr int max_response_depth = 64;

// A complete response: any status and the whole body.
Verdict decode_response(std::string_view route, long status, std::string_view body);

// A transport failure: code is "network_timeout", "network_connect" or "network_request".
Verdict transport_failure(std::string_view route, const std::string& code);

}  // namespace voice_identity
