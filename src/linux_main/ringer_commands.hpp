// The sound-settings commands of the front end: list the playback devices,
// save the ringer's device and volume, and play the ring tone once. Each
// writes its reply event and returns success, or returns the error text.
//
//   {"action":"save_ringer","id":"alsa_output.usb-Headset-00.analog-stereo","volume":80}
//   -> {"event":"ringer_saved","ringer":{"output":{"id":"alsa_output...","name":"USB Headset"},"volume":80}}
#pragma once

#include <chrono>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace linux_main {

using namespace std::chrono_literals;

inline constexpr unsigned default_ring_volume = 70;
inline constexpr auto ring_test_length = 2200ms;

// {"action":"audio_devices"} -> {"event":"audio_devices","outputs":[...],"ringer":{...}}
platform::Status audio_devices(const platform::json& command);

// {"action":"save_ringer","id":...,"volume":...} -> {"event":"ringer_saved","ringer":{...}}
platform::Status save_ringer(const platform::json& command);

// {"action":"test_ringer"} -> rings 2.2 s on the saved output -> {"event":"ringer_tested"}
// Blocks the calling thread meanwhile.
platform::Status test_ringer(const platform::json& command);

// The volume a "volume" member asks for: min(volume, 100) for a non-negative
// JSON integer, else 70.
unsigned ring_volume(const platform::json& command);

}  // namespace linux_main
