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

// A complete response: any status and the whole body.
Verdict decode_response(std::string_view route, long status, std::string_view body);

// A transport failure: code is "network_timeout", "network_connect" or "network_request".
Verdict transport_failure(std::string_view route, const std::string& code);

}  // namespace voice_identity
