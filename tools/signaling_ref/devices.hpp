// The devices the service knows: installation id → Ed25519 public key, and
// the nonces each has used recently.
//
// Enrolment is the operator's act (the control channel); a key enrolled there
// is only a claim until a request signed with it arrives, which proves that
// the device holds the key. From then on the device is known and its key is
// never replaced.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "signed_request.hpp"

namespace signaling_ref {

class Devices {
 public:
  // "pending" or "known"; errors "invalid_installation_id",
  // "invalid_public_key", "device_known" (a known device with another key).
  platform::Result<std::string> enroll(const std::string& installation_id,
                                       const std::string& public_key_b64);

  bool contains(const std::string& installation_id) const;
  // The key to verify this device's requests with.
  std::optional<PublicKey> key(const std::string& installation_id) const;
  // A request signed with the device's key arrived: possession is proven.
  void proven(const std::string& installation_id);

  // false when this device used the nonce before. Nonces are kept until
  // their request's timestamp has left the time window.
  bool first_use(const std::string& installation_id, const std::string& nonce,
                 std::int64_t timestamp, std::int64_t now, std::int64_t window_s);

  platform::json snapshot() const;

 private:
  struct Device {
    PublicKey key{};
    std::string key_b64;
    bool known = false;
  };
  std::map<std::string, Device> devices_;
  // (installation id, nonce) → the request's timestamp
  std::map<std::pair<std::string, std::string>, std::int64_t> nonces_;
};

// Peer identifiers of this product: 1 to 160 of A–Z, a–z, 0–9, "-", "_".
bool valid_installation_id(const std::string& id);

}  // namespace signaling_ref
