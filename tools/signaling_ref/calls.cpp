/*
 * Keeps calls in one in-memory vector and moves each through its states on behalf of the two
 * devices in it. The routes drop expired calls first, then find the call, check the device's part
 * in it and its state, and only then change it, so a refused request leaves the call as it was.
 * Session descriptions are stored as text and reach the other side through the listings. Nothing
 * here takes a lock, and pointers from find() point into the vector.
 */
#include "calls.hpp"

#include <algorithm>

#include "devices.hpp"
#include "platform/uuid.hpp"

namespace signaling_ref {

using platform::json;

namespace {

// Long enough for every poll loop to see a call's end.
constexpr std::int64_t final_visible_s = 60;

// States not named here count as final. A new state that is still in progress has to be added, or
// prune() would drop its calls at once, because their final_at is still 0.
bool active(const std::string& state) {
  return state == "ringing" || state == "connecting" || state == "connected";
}

// A session description object of the given type, kept as its JSON text.
std::optional<std::string> description_text(const json& body, const char* member,
                                            const char* type) {
  auto it = body.find(member);
  if (it == body.end() || !it->is_object()) return std::nullopt;
  auto t = it->find("type");
  auto sdp = it->find("sdp");
  // A "type" that is not a string compares unequal, so it needs no check of its own.
  if (t == it->end() || *t != type || sdp == it->end() || !sdp->is_string()) return std::nullopt;
  // The whole object is serialized, so members other than "type" and "sdp" travel along.
  return platform::to_text(*it);
}

}  // namespace

// A second request for the same pair of devices places another call with its own id.
Reply Calls::call(const std::string& caller, const json& body, const Devices& devices,
                  std::int64_t now) {
  prune(now);
  if (!body.is_object()) return refuse(400, "invalid_body");
  auto recipient = body.find("recipient");
  if (recipient == body.end() || !recipient->is_string()) return refuse(400, "invalid_body");
  auto offer = description_text(body, "offer", "offer");
  if (!offer) return refuse(400, "invalid_body");
  const std::string to = recipient->get<std::string>();
  if (to == caller) return refuse(400, "invalid_recipient");
  if (!devices.contains(to)) return refuse(404, "unknown_recipient");

  Call c;
  c.id = platform::uuid_v4();
  c.caller = caller;
  c.recipient = to;
  c.state = "ringing";
  c.offer = std::move(*offer);
  calls_.push_back(std::move(c));
  // The id is read back from the vector because c has been moved from.
  return ok(json{{"call_id", calls_.back().id}});
}

std::optional<Reply> Calls::find(const std::string& device, const json& body, Call*& call) {
  if (!body.is_object()) return refuse(400, "invalid_body");
  auto id = body.find("call_id");
  if (id == body.end() || !id->is_string()) return refuse(400, "invalid_body");
  auto it = std::find_if(calls_.begin(), calls_.end(),
                         [&](const Call& c) { return c.id == id->get_ref<const std::string&>(); });
  if (it == calls_.end()) return refuse(404, "unknown_call");
  if (it->caller != device && it->recipient != device) return refuse(403, "not_participant");
  // The pointer holds only until calls_ changes, which is why the routes prune before they call
  // find() and not after.
  call = &*it;
  return std::nullopt;
}

Reply Calls::answer(const std::string& device, const json& body, std::int64_t now) {
  prune(now);
  Call* c = nullptr;
  if (auto refusal = find(device, body, c)) return *refusal;
  if (c->recipient != device) return refuse(403, "not_recipient");
  auto answer = description_text(body, "answer", "answer");
  if (!answer) return refuse(400, "invalid_body");
  // A repeated answer is refused here, so the first answer's description stands.
  if (c->state != "ringing") return refuse(409, "call_state");
  c->answer = std::move(*answer);
  c->state = "connecting";
  return ok(json{{"state", c->state}});
}

Reply Calls::connected(const std::string& device, const json& body, std::int64_t now) {
  prune(now);
  Call* c = nullptr;
  if (auto refusal = find(device, body, c)) return *refusal;
  // "connected" is accepted too, so a device may repeat its report without harm.
  if (c->state != "connecting" && c->state != "connected") return refuse(409, "call_state");
  (c->caller == device ? c->caller_connected : c->recipient_connected) = true;
  // One report is not enough: after the caller's alone the state is still "connecting", and the
  // recipient's then makes it "connected".
  if (c->caller_connected && c->recipient_connected) c->state = "connected";
  return ok(json{{"state", c->state}});
}

Reply Calls::decline(const std::string& device, const json& body, std::int64_t now) {
  prune(now);
  Call* c = nullptr;
  if (auto refusal = find(device, body, c)) return *refusal;
  if (c->recipient != device) return refuse(403, "not_recipient");
  // Declining again returns the final state unchanged; a call already answered gets 409 and has to
  // be ended with hangup().
  if (c->state == "ringing") finish(*c, "declined", "declined", now);
  else if (active(c->state)) return refuse(409, "call_state");
  return ok(json{{"state", c->state}});
}

// Either side may hang up in any active state, so a caller who gives up while it rings also leaves
// "ended" with reason "hangup".
Reply Calls::hangup(const std::string& device, const json& body, std::int64_t now) {
  prune(now);
  Call* c = nullptr;
  if (auto refusal = find(device, body, c)) return *refusal;
  // Hanging up a call that is already over changes nothing.
  if (active(c->state)) finish(*c, "ended", "hangup", now);
  return ok(json{{"state", c->state}});
}

json Calls::list_for(const std::string& device, std::int64_t now) {
  prune(now);
  json list = json::array();
  for (const Call& c : calls_) {
    if (c.caller == device || c.recipient == device) list.push_back(record(c));
  }
  return list;
}

json Calls::snapshot(std::int64_t now) {
  prune(now);
  json list = json::array();
  for (const Call& c : calls_) list.push_back(record(c));
  return list;
}

void Calls::finish(Call& call, const std::string& state, const std::string& reason,
                   std::int64_t now) {
  call.state = state;
  call.reason = reason;
  // prune() counts the remaining visibility from this moment.
  call.final_at = now;
}

void Calls::prune(std::int64_t now) {
  std::erase_if(calls_, [now](const Call& c) {
    // A call that ended at 100 is still listed at 160 and goes at 161.
    return !active(c.state) && c.final_at + final_visible_s < now;
  });
}

json Calls::record(const Call& c) {
  json r{{"id", c.id},         {"caller", c.caller}, {"recipient", c.recipient},
         {"state", c.state},   {"offer", c.offer},
         {"answer", c.answer ? json(*c.answer) : json(nullptr)}};
  // "answer" is present as null until there is one, while "reason" is left out until the call is
  // final.
  if (c.reason) r["reason"] = *c.reason;
  return r;
}

}  // namespace signaling_ref
