/*
 * Turns one signed HTTP body into a reply. handle() runs the checks in a fixed order: parse, look
 * up the sender's key, verify the signature, then version, route, time and nonce; the first
 * failure decides the refusal, and only a request that passes them all reaches route(). The
 * operator's calls take the same lock, so they never interleave with a request.
 */
#include "service.hpp"

#include "signed_request.hpp"

namespace signaling_ref {

using platform::json;

Reply Service::handle(const std::string& path, std::string_view http_body, std::int64_t now) {
  auto request = parse_signed_request(http_body);
  if (!request) return refuse(400, "bad_request");
  const json& envelope = request->envelope;
  auto id = envelope.find("installation_id");
  if (id == envelope.end() || !id->is_string()) return refuse(400, "bad_request");
  const std::string device = id->get<std::string>();

  // Held until the reply is built, so the nonce check and the action it admits are one step. The
  // mutex is not recursive: route() and what it calls must not lock it again.
  std::lock_guard guard(lock_);
  // Nothing of an envelope is believed before its signature is checked.
  auto key = devices_.key(device);
  if (!key) return refuse(401, "unknown_device");
  if (!signature_valid(*request, *key)) return refuse(401, "bad_signature");
  // Reached by any request with a valid signature, even one that a later check refuses.
  devices_.proven(device);

  auto version = envelope.find("version");
  // The type test comes first because 2.0 would compare equal to 2; only an integer 2 passes, not
  // 2.0 or "2".
  if (version == envelope.end() || !version->is_number_integer() || *version != 2) {
    return refuse(400, "bad_version");
  }
  auto route_member = envelope.find("route");
  if (route_member == envelope.end() || !route_member->is_string()) {
    return refuse(400, "bad_request");
  }
  // The signature covers the route, so a request cannot be replayed to
  // another path.
  if (*route_member != path) return refuse(400, "route_mismatch");
  auto timestamp = envelope.find("timestamp");
  if (timestamp == envelope.end() || !timestamp->is_number_integer()) {
    return refuse(400, "bad_request");
  }
  const auto ts = timestamp->get<std::int64_t>();
  // Both ends are allowed: with a window of 300 and now at 1700000000, 1699999700 and 1700000300
  // pass and 1699999699 is refused.
  if (ts < now - window_s_ || ts > now + window_s_) return refuse(400, "request_time");
  auto nonce = envelope.find("nonce");
  if (nonce == envelope.end() || !nonce->is_string() || nonce->get_ref<const std::string&>().empty() ||
      nonce->get_ref<const std::string&>().size() > 100) {
    return refuse(400, "bad_request");
  }
  // Comes after the signature and time checks, so forged or stale requests never reach the nonce
  // records.
  if (!devices_.first_use(device, nonce->get<std::string>(), ts, now, window_s_)) {
    return refuse(409, "replayed_request");
  }
  auto body = envelope.find("body");
  if (body == envelope.end()) return refuse(400, "bad_request");
  return route(path, device, *body, now);
}

Reply Service::route(const std::string& path, const std::string& device, const json& body,
                     std::int64_t now) {
  if (path == "/v2/poll") {
    return ok(json{{"calls", calls_.list_for(device, now)},
                   {"contacts", pairing_.contacts_of(device)}});
  }
  if (path == "/v2/call") return calls_.call(device, body, devices_, now);
  if (path == "/v2/answer") return calls_.answer(device, body, now);
  if (path == "/v2/connected") return calls_.connected(device, body, now);
  if (path == "/v2/decline") return calls_.decline(device, body, now);
  if (path == "/v2/hangup") return calls_.hangup(device, body, now);
  if (path == "/v2/pair/create") return pairing_.create(device, body, now);
  if (path == "/v2/pair/preview") return pairing_.preview(device, body, now);
  if (path == "/v2/pair/accept") return pairing_.accept(device, body, now);
  // Only an authenticated request gets this 404; an unsigned one to the same path is refused
  // earlier with 400 or 401.
  return refuse(404, "unknown_route");
}

platform::Result<std::string> Service::enroll(const std::string& installation_id,
                                              const std::string& public_key_b64) {
  std::lock_guard guard(lock_);
  return devices_.enroll(installation_id, public_key_b64);
}

platform::Status Service::pair(const std::string& a, const std::string& a_name,
                               const std::string& b, const std::string& b_name) {
  std::lock_guard guard(lock_);
  // Checked here because the pairing code is not given the device list.
  if (!devices_.contains(a) || !devices_.contains(b)) return platform::error("unknown_device");
  return pairing_.pair(a, a_name, b, b_name);
}

json Service::snapshot(std::int64_t now) {
  std::lock_guard guard(lock_);
  json state = pairing_.snapshot(now);
  state["devices"] = devices_.snapshot();
  state["calls"] = calls_.snapshot(now);
  return state;
}

}  // namespace signaling_ref
