// The caller's candidates, taken out of its offer while the call rings: the
// callee applies the offer and gathers its own candidates early, but checks
// toward the caller (which would tell it this device's addresses, and that
// it is there) start only once the user answers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace voice_call {

struct RemoteCandidate {
  unsigned media_index = 0;  // the m-line it belongs to, from 0
  std::string candidate;     // "candidate:…", as ICE takes it
  bool operator==(const RemoteCandidate&) const = default;
};

struct HeldCandidates {
  std::string sdp;  // the description without its candidate lines
  std::vector<RemoteCandidate> candidates;
};

// Every "a=candidate:" line of a media section comes out, in order; all
// other lines stay as they were, line endings included.
HeldCandidates hold_candidates(std::string_view sdp);

}  // namespace voice_call
