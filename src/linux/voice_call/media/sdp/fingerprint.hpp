// A certificate fingerprint as a session description names it.
#pragma once

#include <string>

namespace voice_call::sdp {

struct Fingerprint {
  std::string algorithm;  // lower case, e.g. "sha-256"
  std::string value;      // upper-case hex pairs joined by ':'
  bool operator==(const Fingerprint&) const = default;
};

}  // namespace voice_call::sdp
