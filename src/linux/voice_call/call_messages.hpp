// The call messages exchanged with the signaling service: request bodies and
// how a poll result is read, by the idle worker and by a running call.
//
//   /v2/call    {"offer":{"sdp":"v=0…","type":"offer"},"recipient":"install-b"} -> {"call_id":"c1"}
//   /v2/poll    {} -> {"calls":[{"answer":null,"caller":"install-a","id":"c1",
//                      "offer":"{\"sdp\":\"v=0…\",\"type\":\"offer\"}","recipient":"install-b",
//                      "state":"ringing"}],"contacts":[…]}
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace voice_call {

using platform::json;

inline constexpr const char* route_call = "/v2/call";
inline constexpr const char* route_answer = "/v2/answer";
inline constexpr const char* route_poll = "/v2/poll";
inline constexpr const char* route_connected = "/v2/connected";
inline constexpr const char* route_decline = "/v2/decline";
inline constexpr const char* route_hangup = "/v2/hangup";

inline constexpr const char* call_id_missing_text = "Call identifier missing";
inline constexpr const char* call_gone_text = "Call no longer available";
inline constexpr const char* answer_missing_text = "Answer missing";
inline constexpr const char* offer_missing_text = "Missing offer";
inline constexpr const char* declined_text = "The person you called is unavailable.";

json call_body(const std::string& recipient, const json& offer);
// `call_id` as the stored call gave it (null when it had none).
json answer_body(const json& call_id, const json& answer);
// "/v2/connected", "/v2/decline", "/v2/hangup": the id as given (the worker
// copies a record's "id" exactly as received, null when missing).
json call_id_body(const json& call_id);

// The "call_id" of a "/v2/call" response.
platform::Result<std::string> read_call_id(const json& response);

// A call record's "id" exactly as received: null when missing.
json record_id(const json& record);

// A member as text: its string value, or empty text.
std::string text_of(const json& record, const char* member);

bool is_active_state(const json& state);

// What an idle worker's poll asks of it.
namespace idle {
struct NoCall {};
struct Incoming {  // a ringing call for this device from a saved contact
  json record;
  std::string caller;
};
struct DeclineStranger { json id; };
struct HangupStale { json id; };
using Outcome = std::variant<NoCall, Incoming, DeclineStranger, HangupStale>;
}  // namespace idle

idle::Outcome read_idle_poll(const json& response, const std::string& own_installation_id,
                             const std::vector<std::string>& contacts);

// What a running call's poll asks of it.
namespace running {
struct Gone {};                   // "Call no longer available"
struct Active {
  std::string state;                  // "ringing", "connecting" or "connected"
  std::optional<std::string> answer;  // caller side: the callee's answer, as description text
  std::optional<std::string> error;   // caller side: "Answer missing" when it is not text
};
struct Final {
  std::string state;
  std::string reason;
  std::string status;  // what the user is shown
};
using Outcome = std::variant<Gone, Active, Final>;
}  // namespace running

// `read_answer`: the caller side, while no answer has been applied yet.
running::Outcome read_call_poll(const json& response, const std::string& call_id, bool read_answer);

}  // namespace voice_call
