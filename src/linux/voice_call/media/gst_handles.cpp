/*
 * Initialises GStreamer once per process, then runs the plugin loading; concurrent callers wait
 * until both are done.
 */
#include "voice_call/media/gst_handles.hpp"

#include <mutex>

#include "voice_call/media/call_plugins.hpp"

namespace voice_call::gst {

void ensure_initialized() {
  static std::once_flag once;
  std::call_once(once, [] {
    gst_init(nullptr, nullptr);
    load_call_plugins_if_restricted();
  });
}

}  // namespace voice_call::gst
