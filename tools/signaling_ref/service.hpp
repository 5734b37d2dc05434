// The reference signaling service's logic, without HTTP: it authenticates
// each signed request and answers the call and pairing routes. One lock
// guards all state; nothing is kept on disk.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "calls.hpp"
#include "devices.hpp"
#include "pairing.hpp"
#include "platform/json.hpp"
#include "reply.hpp"

namespace signaling_ref {

class Service {
 public:
  // Requests whose timestamp is further than `window_s` from the service's
  // clock are refused with "request_time".
  explicit Service(std::int64_t window_s = 300) : window_s_(window_s) {}

  // One POST to `path` with the HTTP body as received; `now` in Unix seconds.
  Reply handle(const std::string& path, std::string_view http_body, std::int64_t now);

  // Operator actions (the control channel).
  platform::Result<std::string> enroll(const std::string& installation_id,
                                       const std::string& public_key_b64);
  platform::Status pair(const std::string& a, const std::string& a_name, const std::string& b,
                        const std::string& b_name);
  platform::json snapshot(std::int64_t now);

 private:
  Reply route(const std::string& path, const std::string& device, const platform::json& body,
              std::int64_t now);

  const std::int64_t window_s_;
  std::mutex lock_;
  Devices devices_;
  Calls calls_;
  Pairing pairing_;
};

}  // namespace signaling_ref
