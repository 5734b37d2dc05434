// Which device the ring tone sounds on and how loud the incoming-call ringer
// is, kept in <data>/Quorbit/Voice/ring.json:
//
//   {
//     "output": {
//       "id": "alsa_output.usb-Headset-00.analog-stereo",
//       "name": "USB Headset"
//     },
//     "volume": 70
//   }
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "voice_audio/endpoint.hpp"

namespace voice_audio {

struct RingSettings {
  std::optional<Endpoint> output;  // none: the PipeWire default output
  unsigned volume = 70;            // 0 to 100; 0 keeps the incoming-call ringer silent
  bool operator==(const RingSettings&) const = default;
};

void to_json(platform::json& out, const RingSettings& settings);

// The settings file's text: two-space pretty JSON, no final line feed.
std::string ring_settings_text(const RingSettings& settings);

// Reads a settings file's text. "output" may be missing or null; "volume" must
// be an integer from 0 to 255 for the reader and then at most 100.
platform::Result<RingSettings> parse_ring_settings(std::string_view text);

// The settings file's path; nothing is created or checked.
platform::Result<std::filesystem::path> ring_path();

// The saved settings, or the defaults when there is no file.
platform::Result<RingSettings> load_ring_settings();

// Replaces the file atomically (mode 0600); refuses a volume above 100.
platform::Status save_ring_settings(const RingSettings& settings);

}  // namespace voice_audio
