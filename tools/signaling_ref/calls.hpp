// The calls the service keeps, and the call routes. A call moves
//   ringing → connecting (the callee's answer) → connected (both sides
//   reported "/v2/connected") → a final state:
// "declined" (reason "declined") when the callee declines, "ended" (reason
// "hangup") when either side hangs up. Final calls stay listed for a while so
// that the other side's polls see how the call ended.
//
// A poll lists each call as, for example,
//   {"answer":null,"caller":"install-a","id":"…","offer":"{\"sdp\":\"v=0…\",\"type\":\"offer\"}",
//    "recipient":"install-b","state":"ringing"}
#pragma once

#include <cstdint>
#include <vector>
#include <optional>
#include <string>

#include "platform/json.hpp"
#include "reply.hpp"

namespace signaling_ref {

class Devices;

class Calls {
 public:
  Reply call(const std::string& caller, const platform::json& body, const Devices& devices,
             std::int64_t now);
  Reply answer(const std::string& device, const platform::json& body, std::int64_t now);
  Reply connected(const std::string& device, const platform::json& body, std::int64_t now);
  Reply decline(const std::string& device, const platform::json& body, std::int64_t now);
  Reply hangup(const std::string& device, const platform::json& body, std::int64_t now);

  // The calls that concern `device`, as caller or recipient.
  platform::json list_for(const std::string& device, std::int64_t now);
  platform::json snapshot(std::int64_t now);

 private:
  struct Call {
    std::string id;
    std::string caller;
    std::string recipient;
    std::string state;
    std::string offer;                  // description text
    std::optional<std::string> answer;  // description text once answered
    std::optional<std::string> reason;  // once final
    bool caller_connected = false;
    bool recipient_connected = false;
    std::int64_t final_at = 0;
  };

  // The call named by the body's "call_id", or the refusal.
  std::optional<Reply> find(const std::string& device, const platform::json& body, Call*& call);
  void finish(Call& call, const std::string& state, const std::string& reason, std::int64_t now);
  void prune(std::int64_t now);
  static platform::json record(const Call& call);

  std::vector<Call> calls_;  // in the order they were placed
};

}  // namespace signaling_ref
