/*
 * Starts GStreamer once; concurrent first callers wait until gst_init has returned.
 */
#include "voice_call/media/gst_handles.hpp"

#include <mutex>

namespace voice_call::gst {

void ensure_initialized() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

}  // namespace voice_call::gst
