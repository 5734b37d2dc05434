/*
 * Runs one pairing command from the refusal check to the reply event. The three entry points
 * differ only in the action they pass to one shared routine, which checks the call state, sends
 * the request, stores what the action leaves behind and emits the answer last. A failure at any
 * step returns its error and emits nothing, even when the service has already answered.
 */
#include "pairing/request.hpp"

#include "pairing/contacts_cache.hpp"
#include "pairing/invitations.hpp"
#include "platform/emit.hpp"

namespace pairing {

using platform::json;
using platform::Status;

namespace {

// A member of the wrong type counts as absent, so {"code":7} is sent as an empty code instead of
// failing the command.
std::string text_member(const json& command, const char* key) {
  if (!command.is_object()) return {};
  auto member = command.find(key);
  if (member == command.end() || !member->is_string()) return {};
  return member->get<std::string>();
}

bool pairing_allowed(voice_call::View& view) {
  return view.update([](const voice_call::ViewFields& f) {
    return f.ready && !f.active && !f.incoming;
  });
}

enum class Action { create, preview, accept };

const char* action_text(Action action) {
  switch (action) {
    case Action::create: return "create";
    case Action::preview: return "preview";
    case Action::accept: return "accept";
  }
  return "";
}

Status handle(Action action, const json& command, voice_call::View& view,
              const std::string& own_installation_id, const Request& request) {
  if (!pairing_allowed(view)) return platform::error(pairing_refused_text);
  // One word serves both ends: "create" gives the route "/v2/pair/create" and the event's
  // "action":"create".
  const std::string name = action_text(action);
  auto response = request(route_for(name), request_body(command));
  if (!response) return response.error();
  if (action == Action::accept) {
    // Runs before the event goes out, so whoever reacts to "pair" does so after the contacts step
    // has succeeded.
    if (auto s = sync(own_installation_id, *response); !s) return s;
  }
  if (action == Action::create) {
    // The label is used only here: request_body leaves it out, so the local record alone ties it
    // to the invitation.
    if (auto s = record_invitation(text_member(command, "label"), *response); !s) return s;
  }
  platform::emit(json{{"event", "pair"}, {"action", name}, {"result", *response}});
  return {};
}

}  // namespace

std::string route_for(const std::string& action) { return "/v2/pair/" + action; }

json request_body(const json& command) {
  return json{{"name", text_member(command, "name")},
              {"code", text_member(command, "code")},
              {"peer", text_member(command, "peer")},
              {"preserve_pending", true}};
}

Status create(const json& command, voice_call::View& view, const std::string& own_installation_id,
              const Request& request) {
  return handle(Action::create, command, view, own_installation_id, request);
}

Status preview(const json& command, voice_call::View& view,
               const std::string& own_installation_id, const Request& request) {
  return handle(Action::preview, command, view, own_installation_id, request);
}

Status accept(const json& command, voice_call::View& view, const std::string& own_installation_id,
              const Request& request) {
  return handle(Action::accept, command, view, own_installation_id, request);
}

}  // namespace pairing
