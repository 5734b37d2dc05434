/*
 * Remembers which key each device claims, whether that claim has been proven, and which nonces
 * were used, so that a repeated request can be told from a new one. enroll() enters a device as
 * pending and proven() makes it known, after which enroll() no longer changes its key. All of it
 * lives in two maps.
 */
#include "devices.hpp"

#include <algorithm>

namespace signaling_ref {

using platform::json;

bool valid_installation_id(const std::string& id) {
  return !id.empty() && id.size() <= 160 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
  });
}

platform::Result<std::string> Devices::enroll(const std::string& installation_id,
                                              const std::string& public_key_b64) {
  if (!valid_installation_id(installation_id)) return platform::error("invalid_installation_id");
  auto key = decode_public_key(public_key_b64);
  if (!key) return platform::error("invalid_public_key");

  auto it = devices_.find(installation_id);
  if (it != devices_.end() && it->second.known) {
    // The decoded keys are compared, not their texts.
    if (it->second.key != *key) return platform::error("device_known");
    return std::string("known");
  }
  // An unproven claim may still be corrected by the operator: no request has
  // relied on it yet.
  devices_[installation_id] = Device{*key, public_key_b64, false};
  return std::string("pending");
}

bool Devices::contains(const std::string& installation_id) const {
  return devices_.count(installation_id) > 0;
}

// Pending keys are returned as well, since the request that proves a claim has to be verified with
// the claimed key.
std::optional<PublicKey> Devices::key(const std::string& installation_id) const {
  auto it = devices_.find(installation_id);
  if (it == devices_.end()) return std::nullopt;
  return it->second.key;
}

void Devices::proven(const std::string& installation_id) {
  auto it = devices_.find(installation_id);
  // An unknown id is ignored and not created.
  if (it != devices_.end()) it->second.known = true;
}

bool Devices::first_use(const std::string& installation_id, const std::string& nonce,
                        std::int64_t timestamp, std::int64_t now, std::int64_t window_s) {
  // A nonce whose timestamp is out of the window can never be accepted
  // again, so forgetting it is safe.
  for (auto it = nonces_.begin(); it != nonces_.end();) {
    // With a window of 300 and now at 1000, timestamps below 700 are forgotten and 700 itself is
    // kept.
    if (it->second < now - window_s) it = nonces_.erase(it);
    else ++it;
  }
  // emplace() inserts only when the pair is absent, so check and record are one step. The id is
  // part of the key, so two devices may use the same nonce.
  return nonces_.emplace(std::make_pair(installation_id, nonce), timestamp).second;
}

json Devices::snapshot() const {
  json list = json::array();
  for (const auto& [id, device] : devices_) {
    list.push_back(json{{"installation_id", id},
                        {"public_key_b64", device.key_b64},
                        {"state", device.known ? "known" : "pending"}});
  }
  return list;
}

}  // namespace signaling_ref
