/*
 * Builds the argument lists for the ring player and wpctl and puts a tool's end into words; no
 * process is started here.
 */
#include "voice_audio/tools.hpp"

#include <string.h>

#include "platform/settings.hpp"

namespace voice_audio {

std::vector<std::string> ring_player_command(const std::optional<Endpoint>& output,
                                             const std::filesystem::path& sound_file) {
  std::vector<std::string> argv{platform::settings().pw_play};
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
  // sigabbrev_np gives the name without its prefix, so 15 yields TERM and the text ends in
  // (SIGTERM); for an unknown signal it returns null and the number stands alone.
  if (const char* name = ::sigabbrev_np(status.code)) text += std::string(" (SIG") + name + ")";
  return text;
}

}  // namespace voice_audio
