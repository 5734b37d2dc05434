#include "voice_call/media/sdp/description.hpp"

#include <cstdio>

namespace voice_call::sdp {

std::string_view setup_name(Setup setup) {
  switch (setup) {
    case Setup::actpass: return "actpass";
    case Setup::active: return "active";
    case Setup::passive: return "passive";
  }
  return "actpass";
}

std::string call_cname(std::uint64_t session_id) {
  // splitmix64's finaliser: the CNAME reveals nothing readable of the id and
  // differs in every digit from one call to the next.
  std::uint64_t z = session_id + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(z));
  return text;
}

}  // namespace voice_call::sdp
