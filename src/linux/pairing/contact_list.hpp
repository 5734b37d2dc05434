// Paired contacts as the signaling service lists them: the rules every element
// must keep, checked before a list is stored or used.
//
//   [{"name":"Ann","peer":"install-5f0c..."},{"name":"Bob","peer":"install-9a1e..."}]
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace pairing {

// Peer identifier -> display name, in ascending byte order of the peer.
using ContactMap = std::map<std::string, std::string>;

inline constexpr std::size_t max_contacts = 200;
inline constexpr std::size_t max_peer_bytes = 160;
inline constexpr std::size_t max_name_chars = 80;  // Unicode scalar values

inline constexpr const char* invalid_response_text = "Invalid contact response";
inline constexpr const char* too_many_text = "Too many paired contacts";
inline constexpr const char* invalid_contact_text = "Invalid paired contact";
inline constexpr const char* duplicate_text = "Duplicate paired contact";

// Validates `list` as a contact list for the device `own_installation`; the
// first element that breaks a rule ends the check.
platform::Result<ContactMap> checked(const platform::json& list,
                                     const std::string& own_installation);

}  // namespace pairing
