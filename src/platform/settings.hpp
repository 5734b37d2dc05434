// The fixed settings of this build. The release executable has them compiled in;
// the test executable lets the environment override them (see settings.cpp).
#pragma once

#include <string>

namespace platform {

struct Settings {
  std::string signaling_url;  // https origin, no trailing slash
  std::string ca_file;        // extra trusted roots (test executable only), or empty
  std::string stun_host;
  // The TURN relays as written (see voice_call/media/turn_servers.hpp); it
  // holds their passwords, so it is never logged and never reaches a child.
  std::string turn_servers;
  // Where the call benchmark reads set-up moments (test executable only; see
  // timeline.hpp), or empty.
  std::string timeline_file;
  std::string keyring_application;
  // Absolute paths of the external tools.
  std::string timeout;
  std::string secret_tool;
  std::string pw_play;
  std::string wpctl;
  // Echo cancellation and noise suppression on the call's microphone.
  bool echo_cancel = true;
};

// Read once, on first use; never changes afterwards.
const Settings& settings();

}  // namespace platform
