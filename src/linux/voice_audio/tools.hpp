// Every PipeWire tool the audio code starts, in one place: the ring tone player
// and device discovery. They are started by absolute path without a shell;
// the paths come from the build settings. (Call audio and the microphone test
// use PipeWire's library in-process: voice_audio/pipewire.)
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "voice_audio/endpoint.hpp"

namespace voice_audio {

// The ring tone, played once; "--target" and the id when a device is chosen
// (an empty id is passed as it is). All three streams: null device.
std::vector<std::string> ring_player_command(const std::optional<Endpoint>& output,
                                             const std::filesystem::path& sound_file);

// The device overview and one node's properties; both output streams captured.
std::vector<std::string> wpctl_status_command();
std::vector<std::string> wpctl_inspect_command(const std::string& node);

// How a tool ended, in the usual wording of a wait status:
// "exit status: 3", or "signal: 9 (SIGKILL)".
std::string exit_status_text(const platform::ExitStatus& status);

}  // namespace voice_audio
