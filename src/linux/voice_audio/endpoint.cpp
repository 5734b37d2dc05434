/*
 * Converts a device to and from its JSON object; reading stops at the first problem and never
 * returns a half-filled device.
 */
#include "voice_audio/endpoint.hpp"

namespace voice_audio {

void to_json(platform::json& out, const Endpoint& endpoint) {
  out = platform::json{{"id", endpoint.id}, {"name", endpoint.name}};
}

platform::Result<Endpoint> endpoint_from_json(const platform::json& value) {
  if (!value.is_object()) return platform::error("A device must be a JSON object");
  Endpoint endpoint;
  // "id" is checked before "name", so {} reports "id" as missing; members other than these two are
  // ignored.
  for (auto [key, field] : {std::pair{"id", &endpoint.id}, std::pair{"name", &endpoint.name}}) {
    auto member = value.find(key);
    if (member == value.end()) return platform::error(std::string("Device field \"") + key + "\" is missing");
    if (!member->is_string()) {
      return platform::error(std::string("Device field \"") + key + "\" must be a string");
    }
    *field = member->get<std::string>();
  }
  return endpoint;
}

}  // namespace voice_audio
