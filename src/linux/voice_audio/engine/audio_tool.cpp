/*
 * Turns one flag into a tool's command line and its streams; just the audio side is a pipe, so no
 * error output has to be drained.
 */
#include "voice_audio/engine/audio_tool.hpp"

#include "voice_audio/tools.hpp"

namespace voice_audio {

std::vector<std::string> audio_tool_argv(bool capture) {
  return capture ? capture_command() : playback_command();
}

platform::Result<platform::Child> spawn_audio(bool capture) {
  using platform::Stream;
  return platform::Child::spawn(audio_tool_argv(capture), capture ? Stream::null : Stream::pipe,
                                capture ? Stream::pipe : Stream::null, Stream::null);
}

}  // namespace voice_audio
