// An SDP offer or answer as it travels in call messages:
//   {"sdp":"v=0\r\no=- 4611731400430051336 2 IN IP4 0.0.0.0\r\n...","type":"offer"}
#pragma once

#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace voice_call {

struct SessionDescription {
  std::string type;  // "offer" or "answer"
  std::string sdp;   // the complete SDP text, candidates included
  bool operator==(const SessionDescription&) const = default;
};

platform::json to_json(const SessionDescription& description);

// Reads an object with a "type" of "offer" or "answer" and a string "sdp";
// other members are ignored. The one reader of descriptions: what it refuses
// ends the call with its sentence.
platform::Result<SessionDescription> parse_description(const platform::json& value);

// Reads description text: a JSON string's content that holds such an object.
platform::Result<SessionDescription> parse_description_text(std::string_view text);

}  // namespace voice_call
