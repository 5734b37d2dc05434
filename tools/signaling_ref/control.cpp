/*
 * Turns one line of operator JSON into a call on the Service or the Server and wraps the outcome
 * in an object whose "ok" member tells whether it worked. control() turns away anything but a JSON
 * object, then answer() picks the action by "op". Stopping is left to the caller, which learns of
 * it from the quit flag next to the reply.
 */
#include "control.hpp"

#include <chrono>

namespace signaling_ref {

using platform::json;

namespace {

json refused(const std::string& error) { return json{{"ok", false}, {"error", error}}; }
json done(json reply = json::object()) {
  reply["ok"] = true;
  return reply;
}

// A missing member or one of another type reads as empty, so it is judged like an empty value
// instead of throwing.
std::string text(const json& command, const char* name) {
  auto it = command.find(name);
  return it != command.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json answer(const json& command, Service& service, Server& server) {
  const std::string op = text(command, "op");
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();

  if (op == "enroll") {
    auto state = service.enroll(text(command, "installation_id"), text(command, "public_key_b64"));
    return state ? done(json{{"state", *state}}) : refused(state.message());
  }
  if (op == "pair") {
    auto paired = service.pair(text(command, "a"), text(command, "a_name"), text(command, "b"),
                               text(command, "b_name"));
    return paired ? done() : refused(paired.message());
  }
  if (op == "misbehave") {
    // The rule is parsed before the stored ones are touched, so a bad command leaves them in
    // force.
    auto rule = parse_misbehaviour(command);
    if (!rule) return refused(rule.message());
    // Only the JSON value true replaces; 1 or "true" adds.
    if (command.contains("replace") && command["replace"] == true)
      server.misbehaviours().replace(std::move(*rule));
    else
      server.misbehaviours().add(std::move(*rule));
    return done();
  }
  if (op == "clear") {
    server.misbehaviours().clear();
    return done();
  }
  if (op == "stats") return done(server.stats());
  if (op == "state") return done(service.snapshot(now));
  if (op == "quit") return done();
  return refused("unknown_op");
}

}  // namespace

ControlReply control(const std::string& line, Service& service, Server& server) {
  // With exceptions off, malformed text gives a discarded value, which the next line refuses.
  json command = json::parse(line, nullptr, false);
  if (command.is_discarded() || !command.is_object()) return {refused("bad_command")};
  return {answer(command, service, server), text(command, "op") == "quit"};
}

}  // namespace signaling_ref
