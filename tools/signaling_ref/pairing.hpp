// Invitations and the contacts they create. One device creates an
// invitation under the name it wants to be shown with; another previews it
// by its code and accepts it under its own name; from then on each lists the
// other in its contacts.
//
//   create  {"code":"","name":"Ann","peer":"","preserve_pending":true}
//        →  {"expires":1700086400,"invitation_id":"K7QF-M2XP"}
//   preview {"code":"K7QF-M2XP",…} → {"expires":…,"invitation_id":…,"name":"Ann","peer":"install-a"}
//   accept  {"code":"K7QF-M2XP","name":"Bob","peer":"install-a",…}
//        →  {"contacts":[{"name":"Ann","peer":"install-a"}],"name":"Ann","peer":"install-a"}
//
// "peer" in an accept, when not empty, must name the inviting device;
// "preserve_pending": false makes a create drop the device's older invitations.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "reply.hpp"

namespace signaling_ref {

class Pairing {
 public:
  Reply create(const std::string& device, const platform::json& body, std::int64_t now);
  Reply preview(const std::string& device, const platform::json& body, std::int64_t now);
  Reply accept(const std::string& device, const platform::json& body, std::int64_t now);

  // [{"name":…,"peer":…}…] in peer order.
  platform::json contacts_of(const std::string& device) const;
  // The operator pairs two devices directly (error: a code as above).
  platform::Status pair(const std::string& a, const std::string& a_name, const std::string& b,
                        const std::string& b_name);

  platform::json snapshot(std::int64_t now);

 private:
  struct Invitation {
    std::string inviter;
    std::string name;
    std::int64_t expires = 0;
  };
  platform::Status link(const std::string& a, const std::string& a_name, const std::string& b,
                        const std::string& b_name);
  void prune(std::int64_t now);

  std::map<std::string, Invitation> invitations_;  // by code
  // device → (peer → the name the device shows it under)
  std::map<std::string, std::map<std::string, std::string>> contacts_;
};

}  // namespace signaling_ref
