/*
 * Finds which section describes the audio's transport and looks values up there, nearest scope
 * first.
 */
#include "voice_call/media/sdp/transport_scopes.hpp"

#include "voice_call/media/sdp/text.hpp"

namespace voice_call::sdp {

std::optional<std::string_view> TransportScopes::first(std::string_view name) const {
  for (const Attributes* s : {audio, bundle_tag, session})
    if (s != nullptr)
      if (auto v = s->first(name); v && !v->empty()) return v;
  return std::nullopt;
}

// With "BUNDLE 0 1" and audio mid 1, this returns section 0's attributes. `audio` must be an
// element of sdp.media, not a copy, because the self test compares addresses. The pointer lives
// only as long as `sdp`.
const Attributes* bundle_tag(const Sections& sdp, const MediaSection& audio) {
  const auto mid = audio.mid();
  if (!mid) return nullptr;
  for (const auto& a : sdp.session.list) {
    if (a.name != "group") continue;
    const auto members = fields(a.value);
    if (members.size() < 2 || members[0] != "BUNDLE") continue;
    bool inside = false;
    for (std::size_t i = 1; i < members.size(); ++i) inside = inside || members[i] == *mid;
    if (!inside) continue;
    for (const auto& m : sdp.media)
      if (m.mid() == members[1]) return &m.attributes == &audio.attributes ? nullptr : &m.attributes;
  }
  return nullptr;
}

}  // namespace voice_call::sdp
