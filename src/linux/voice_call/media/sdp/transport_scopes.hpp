// Where the audio's transport (ICE, DTLS, candidates) is described: its own
// section first, then the section that tags its BUNDLE group (a bundled
// section may leave the transport to it, RFC 8843), then the session level.
#pragma once

#include <optional>
#include <string_view>

#include "voice_call/media/sdp/sections.hpp"

namespace voice_call::sdp {

struct TransportScopes {
  const Attributes* audio;
  const Attributes* bundle_tag;  // null when none or the audio itself
  const Attributes* session;

  // The first non-empty value of `name`, nearest scope first.
  std::optional<std::string_view> first(std::string_view name) const;
};

// The attributes of the section whose mid comes first in the BUNDLE group
// that holds `audio`; null when there is none, or it is `audio` itself.
const Attributes* bundle_tag(const Sections& sdp, const MediaSection& audio);

}  // namespace voice_call::sdp
