// Every PipeWire and ALSA tool invocation of the audio code, in one place. All
// sound goes through these tools, started by absolute path without a shell;
// the paths come from the build settings.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "voice_audio/endpoint.hpp"

namespace voice_audio {

// Call capture and playback move audio in periods of this length, within a
// buffer of one 20 ms frame.
inline constexpr std::chrono::milliseconds pcm_tool_period{5};
inline constexpr std::chrono::milliseconds pcm_tool_buffer{20};

// Call capture: raw S16_LE mono 48 kHz on standard output until killed.
// Standard input and error: null device; output: pipe.
std::vector<std::string> capture_command();

// The microphone test: the capture command, stopping by itself after 5 s.
std::vector<std::string> microphone_test_command();

// Call playback: plays what is written to its standard input, same format.
// Standard input: pipe; output and error: null device.
std::vector<std::string> playback_command();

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
