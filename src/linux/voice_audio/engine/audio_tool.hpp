// The call's audio tools: arecord for the microphone, aplay for the headset,
// both on PipeWire's default devices, raw 48 kHz mono S16_LE with a 20 ms
// buffer and 5 ms periods.
#pragma once

#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/result.hpp"

namespace voice_audio {

// The program path (from the build settings) and its 13 arguments.
std::vector<std::string> audio_tool_argv(bool capture);

// Capture: input null, output a pipe, errors null. Playback: input a pipe,
// output and errors null. Fails with the system's error text.
platform::Result<platform::Child> spawn_audio(bool capture);

}  // namespace voice_audio
