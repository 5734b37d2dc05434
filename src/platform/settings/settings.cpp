#include "platform/settings.hpp"

#include <cstdlib>

namespace platform {
namespace {

#ifdef QUORBIT_SETTINGS_FROM_ENVIRONMENT
// The test executable only: lets tests point the program at a local signaling
// service, a test CA, a local STUN server, local TURN relays and fixture tools, and lets the
// call benchmark collect set-up moments.
void override_from(const char* name, std::string& value) {
  if (const char* v = std::getenv(name)) value = v;
}

std::string tool(const std::string& fixed, const char* plain_name) {
  const char* dir = std::getenv("QUORBIT_TOOL_DIR");
  if (dir == nullptr) return fixed;
  return std::string(dir) + "/" + plain_name;
}
#else
std::string tool(const std::string& fixed, const char*) { return fixed; }
#endif

Settings load() {
  Settings s;
  s.signaling_url = QUORBIT_SIGNALING_URL;
  s.stun_host = QUORBIT_STUN_HOST;
  s.turn_servers = QUORBIT_TURN_SERVERS;
  s.keyring_application = QUORBIT_KEYRING_APPLICATION;
#ifdef QUORBIT_SETTINGS_FROM_ENVIRONMENT
  override_from("QUORBIT_SIGNALING_URL", s.signaling_url);
  override_from("QUORBIT_CA_FILE", s.ca_file);
  override_from("QUORBIT_STUN_HOST", s.stun_host);
  override_from("QUORBIT_TURN_SERVERS", s.turn_servers);
  // "off" for a device that is meant to send back what it hears.
  if (const char* v = std::getenv("QUORBIT_ECHO_CANCEL")) s.echo_cancel = std::string(v) != "off";
  override_from("QUORBIT_TIMELINE_FILE", s.timeline_file);
#endif
  s.timeout = tool(QUORBIT_TIMEOUT_PATH, "timeout");
  s.secret_tool = tool(QUORBIT_SECRET_TOOL_PATH, "secret-tool");
  s.pw_play = tool(QUORBIT_PW_PLAY_PATH, "pw-play");
  s.wpctl = tool(QUORBIT_WPCTL_PATH, "wpctl");
  return s;
}

}  // namespace

const Settings& settings() {
  static const Settings instance = load();
  return instance;
}

}  // namespace platform
