/*
 * Builds the argument lists for the external audio tools, program first, and words how a tool
 * ended. Nothing is started here; a caller such as play_ring_file spawns the list it gets. Capture
 * and playback share one helper, so their sample format and buffering cannot drift apart.
 */
#include "voice_audio/tools.hpp"

#include <string.h>

#include "platform/settings.hpp"

namespace voice_audio {

namespace {

// 48 kHz mono signed 16-bit little-endian, 20 ms buffer in 5 ms periods: the
// format and latency shared by call capture and playback.
std::vector<std::string> pcm_tool(const std::string& program) {
  using std::chrono::microseconds;
  // The two times are given in microseconds: 20 ms becomes --buffer-time=20000 and 5 ms becomes
  // --period-time=5000.
  return {program, "-q", "-D", "pipewire", "-t", "raw", "-f", "S16_LE", "-r", "48000", "-c", "1",
          "--buffer-time=" + std::to_string(microseconds(pcm_tool_buffer).count()),
          "--period-time=" + std::to_string(microseconds(pcm_tool_period).count())};
}

}  // namespace

std::vector<std::string> capture_command() { return pcm_tool(platform::settings().arecord); }

std::vector<std::string> microphone_test_command() {
  auto argv = capture_command();
  argv.insert(argv.end(), {"-d", "5"});
  return argv;
}

std::vector<std::string> playback_command() { return pcm_tool(platform::settings().aplay); }

std::vector<std::string> ring_player_command(const std::optional<Endpoint>& output,
                                             const std::filesystem::path& sound_file) {
  std::vector<std::string> argv{platform::settings().pw_play};
  // Without a chosen device the option is left out entirely, and the player uses its default
  // output.
  if (output) argv.insert(argv.end(), {"--target", output->id});
  argv.push_back(sound_file.string());
  return argv;
}

std::vector<std::string> wpctl_status_command() { return {platform::settings().wpctl, "status"}; }

std::vector<std::string> wpctl_inspect_command(const std::string& node) {
  return {platform::settings().wpctl, "inspect", node};
}

std::string exit_status_text(const platform::ExitStatus& status) {
  if (status.exited) return "exit status: " + std::to_string(status.code);
  std::string text = "signal: " + std::to_string(status.code);
  // sigabbrev_np returns null for a number it does not know; the text then stays at the bare
  // number.
  if (const char* name = ::sigabbrev_np(status.code)) text += std::string(" (SIG") + name + ")";
  return text;
}

}  // namespace voice_audio
