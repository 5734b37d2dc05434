// The operator's control channel: one JSON command per line on standard
// input, one JSON reply per line on standard output. Devices cannot reach
// it; only whoever started the service holds the other end.
//
//   {"op":"enroll","installation_id":"install-…","public_key_b64":"…"} → {"ok":true,"state":"pending"}
//   {"op":"pair","a":"install-a","a_name":"Ann","b":"install-b","b_name":"Bob"} → {"ok":true}
//   {"op":"misbehave",…} (see misbehaviour.hpp)                        → {"ok":true}
//   {"op":"clear"}   drops every misbehaviour rule                      → {"ok":true}
//   {"op":"stats"}   → {"ok":true,"connections":1,"handled":2,"last":{…},"requests":2}
//   {"op":"state"}   → {"ok":true,"calls":[…],"contacts":{…},"devices":[…],"invitations":[…]}
//   {"op":"quit"}    → {"ok":true}, then the service exits (as it does at end of input)
// A refused command answers {"ok":false,"error":"…"}.
#pragma once

#include <string>

#include "platform/json.hpp"
#include "server.hpp"
#include "service.hpp"

namespace signaling_ref {

struct ControlReply {
  platform::json line;
  bool quit = false;  // the operator asked the service to stop
};

ControlReply control(const std::string& line, Service& service, Server& server);

}  // namespace signaling_ref
