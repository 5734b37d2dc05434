// One playback device (a PipeWire sink), as the front end lists and chooses it.
//
//   {"id":"alsa_output.usb-Headset-00.analog-stereo","name":"USB Headset"}
#pragma once

#include <string>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace voice_audio {

struct Endpoint {
  std::string id;    // the node name: stable across restarts, the ringer's target
  std::string name;  // the node description, or the node name when it has none
  bool operator==(const Endpoint&) const = default;
};

void to_json(platform::json& out, const Endpoint& endpoint);

// Both members are required and must be strings.
platform::Result<Endpoint> endpoint_from_json(const platform::json& value);

}  // namespace voice_audio
