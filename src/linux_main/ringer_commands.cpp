/*
 * Carries out the sound-settings commands, reading the device list and the saved settings afresh
 * each time instead of keeping a copy. The reply event is the last step of each command, so it is
 * written only when everything before it succeeded; any failure returns early with its text and no
 * event.
 */
#include "linux_main/ringer_commands.hpp"

#include <algorithm>
#include <thread>

#include "platform/emit.hpp"
#include "voice_audio/devices.hpp"
#include "voice_audio/ring_output.hpp"
#include "voice_audio/ring_settings.hpp"

namespace linux_main {

using platform::json;
using platform::Status;

namespace {

constexpr unsigned max_ring_volume = 100;

// A missing member and one of another type both come back empty; the caller cannot tell them
// apart.
std::string text_member(const json& command, const char* key) {
  auto member = command.find(key);
  if (member == command.end() || !member->is_string()) return {};
  return member->get<std::string>();
}

}  // namespace

// An explicit 0 is kept and means a silent ringer, unlike a missing volume: 0 gives 0, 250 gives
// 100, and -5 or no member gives 70.
unsigned ring_volume(const json& command) {
  auto volume = command.find("volume");
  if (volume == command.end()) return default_ring_volume;
  // The parser gives non-negative integers the unsigned type; negative ones,
  // decimals and exponents are other types.
  if (!volume->is_number_unsigned()) return default_ring_volume;
  return static_cast<unsigned>(std::min<std::uint64_t>(volume->get<std::uint64_t>(), max_ring_volume));
}

Status audio_devices(const json&) {
  auto outputs = voice_audio::devices();
  if (!outputs) return outputs.error();
  auto settings = voice_audio::load_ring_settings();
  // Either failure ends the command, so the front end gets devices and ringer together or one
  // error.
  if (!settings) return settings.error();
  platform::emit(json{{"event", "audio_devices"}, {"outputs", *outputs}, {"ringer", *settings}});
  return {};
}

Status save_ringer(const json& command) {
  const std::string id = text_member(command, "id");
  const unsigned volume = ring_volume(command);
  auto outputs = voice_audio::devices();
  if (!outputs) return outputs.error();
  auto chosen = std::find_if(outputs->begin(), outputs->end(),
                             [&](const voice_audio::Endpoint& e) { return e.id == id; });
  if (chosen == outputs->end()) return platform::error("Selected ringer is no longer available");
  // The endpoint comes from the current device list, not from the command, which supplies only the
  // id to match.
  voice_audio::RingSettings settings{*chosen, volume};
  if (auto saved = voice_audio::save_ring_settings(settings); !saved) return saved;
  platform::emit(json{{"event", "ringer_saved"}, {"ringer", settings}});
  return {};
}

Status test_ringer(const json&) {
  auto settings = voice_audio::load_ring_settings();
  if (!settings) return settings.error();
  // Declared outside the block so that it outlives the ring.
  std::optional<std::string> failure;
  {
    // The saved volume plays no part: a test at volume 0 still rings.
    auto ring = voice_audio::RingOutput::start(settings->output);
    std::this_thread::sleep_for(ring_test_length);
    // Read after the wait, so that a failure during playback is caught too, and before the ring is
    // released.
    failure = ring.error();
  }  // stops the tone before replying
  if (failure) return platform::error(*failure);
  platform::emit(json{{"event", "ringer_tested"}});
  return {};
}

}  // namespace linux_main
