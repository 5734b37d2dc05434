// What the service answers to one request: a status and a JSON object.
// Refusals carry {"error":"lower_case_code"} with a 4xx status.
#pragma once

#include <string>

#include "platform/json.hpp"

namespace signaling_ref {

struct Reply {
  int status = 200;
  platform::json body = platform::json::object();
};

inline Reply refuse(int status, const std::string& code) {
  return Reply{status, platform::json{{"error", code}}};
}

inline Reply ok(platform::json body = platform::json::object()) { return Reply{200, std::move(body)}; }

}  // namespace signaling_ref
