// The local record of created invitations, Voice/ubuntu-invitations.json: a
// compact JSON array, oldest first, that the back end only appends to.
//
//   [{"expires":"2030-01-01T00:00:00Z","invitation_id":"inv-7","label":"Work"}]
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace pairing {

inline constexpr std::size_t max_invitations = 200;

// <state root>/Voice/ubuntu-invitations.json.
platform::Result<std::filesystem::path> invitations_path();

// Appends {label, the response's "invitation_id" and "expires" as received,
// null when absent}, first dropping the oldest record when the list is full.
// A file that is not a JSON array is reported and left as it is.
platform::Status record_invitation(const std::string& label, const platform::json& response);

}  // namespace pairing
