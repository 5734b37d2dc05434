// The pairing commands "create", "preview" and "accept": one signed request to
// the service's pairing route, then a "pair" reply event with the whole answer.
//
//   {"action":"create","label":"Work"}
//     -> POST /v2/pair/create {"code":"","name":"","peer":"","preserve_pending":true}
//     -> {"action":"create","event":"pair","result":{"expires":...,"invitation_id":...}}
#pragma once

#include <functional>
#include <string>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "voice_call/view.hpp"

namespace pairing {

// Sends one signed request and waits for the service's answer; its error text
// is the transport's ("network_timeout", "server_rate_limit", a service code).
using Request =
    std::function<platform::Result<platform::json>(const std::string& route,
                                                   const platform::json& body)>;

inline constexpr const char* pairing_refused_text =
    "End any call or test before adding a contact.";

// "/v2/pair/" + action.
std::string route_for(const std::string& action);

// The same body for all three actions: the command's "name", "code" and
// "peer" texts (empty when absent or not strings) and "preserve_pending".
platform::json request_body(const platform::json& command);

// Each refuses while the worker is not ready or a call or test is running or
// ringing; nothing is sent then. `command` is the parsed command line.
platform::Status create(const platform::json& command, voice_call::View& view,
                        const std::string& own_installation_id, const Request& request);
platform::Status preview(const platform::json& command, voice_call::View& view,
                         const std::string& own_installation_id, const Request& request);
// Also stores the answer's "contacts" list, if it has one.
platform::Status accept(const platform::json& command, voice_call::View& view,
                        const std::string& own_installation_id, const Request& request);

}  // namespace pairing
