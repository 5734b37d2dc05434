// The GStreamer plugins a call's connection is built from, and a process
// whose GStreamer knows those alone: instead of reading the registry of every
// plugin installed into memory (after scanning them all in a helper process
// and writing that registry into the user's cache), it loads the eight from
// where the system installs them.
#pragma once

#include <array>

namespace voice_call {

inline constexpr std::array<const char*, 8> call_plugin_names{
    "coreelements", "app", "webrtc", "nice", "dtls", "srtp", "rtpmanager", "rtp"};

// Call before any other thread starts (it sets the environment) and before
// anything uses GStreamer.
void use_call_plugins_only();

// For the stack's initialisation, right after gst_init: loads the call's
// plugins when the process was restricted to them, else does nothing.
void load_call_plugins_if_restricted();

}  // namespace voice_call
