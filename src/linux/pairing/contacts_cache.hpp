// The local copy of the paired contacts: Voice/paired-contacts.json, bound to
// this installation, refreshed from service responses and read back whenever
// the contacts are shown or a call is placed.
//
//   {"contacts":[{"name":"Ann","peer":"install-5f0c..."}],"owner":"install-1b2e...",
//    "schema":"quorbit-paired-contacts-v1"}
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "pairing/contact_list.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace pairing {

inline constexpr const char* cache_schema = "quorbit-paired-contacts-v1";
inline constexpr const char* identity_mismatch_text = "Contact cache identity mismatch";

// <state root>/Voice/paired-contacts.json.
platform::Result<std::filesystem::path> path();

// Stores the "contacts" list of a service response (any JSON value) for the
// installation `own_installation_id`. A response without that member changes
// nothing; an invalid list leaves the file as it was; identical content is
// not rewritten.
platform::Status sync(const std::string& own_installation_id, const platform::json& response);

// The stored contacts, checked again and against this installation's id as
// the identity files give it. A missing file is an empty map.
platform::Result<ContactMap> names();

// The peer identifiers of names(), in its order; empty when names() fails.
std::vector<std::string> contacts();

}  // namespace pairing
