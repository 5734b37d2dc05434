// Internal to this folder: RAII owners for GStreamer and GLib references and
// signal connections. Only .cpp files include it, so GStreamer's headers stay
// out of the module's public headers.
#pragma once

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <memory>
#include <utility>

namespace voice_call::gst {

// gst_init once per process.
void ensure_initialized();

struct ObjectUnref {
  void operator()(gpointer object) const noexcept { gst_object_unref(object); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

// For plain GLib objects (an ICE agent), which gst_object_unref is not for.
struct GObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct CapsUnref {
  void operator()(GstCaps* caps) const noexcept { gst_caps_unref(caps); }
};
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;

struct GFree {
  void operator()(gpointer memory) const noexcept { g_free(memory); }
};
using CharPtr = std::unique_ptr<gchar, GFree>;

struct DescriptionFree {
  void operator()(GstWebRTCSessionDescription* d) const noexcept {
    gst_webrtc_session_description_free(d);
  }
};
using DescriptionPtr = std::unique_ptr<GstWebRTCSessionDescription, DescriptionFree>;

// One signal handler on one object; disconnected on destruction. The
// handler's data is released by GLib once no emission uses it any more.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong id)
      : instance_(static_cast<GObject*>(g_object_ref(instance))), id_(id) {}
  SignalConnection(SignalConnection&& other) noexcept
      : instance_(std::exchange(other.instance_, nullptr)), id_(std::exchange(other.id_, 0)) {}
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      reset();
      instance_ = std::exchange(other.instance_, nullptr);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() { reset(); }

  void reset() noexcept {
    if (instance_ == nullptr) return;
    if (id_ != 0 && g_signal_handler_is_connected(instance_, id_))
      g_signal_handler_disconnect(instance_, id_);
    g_object_unref(instance_);
    instance_ = nullptr;
    id_ = 0;
  }

 private:
  GObject* instance_ = nullptr;
  gulong id_ = 0;
};

// Connects `callback` with a heap copy of `context` as its data. The copy is
// freed by GLib's closure notifier, which runs only after the last emission
// that uses it has returned: a callback can never see a freed context.
template <class Context>
SignalConnection connect_shared(gpointer instance, const char* signal, GCallback callback,
                                std::shared_ptr<Context> context) {
  auto* data = new std::shared_ptr<Context>(std::move(context));
  gulong id = g_signal_connect_data(
      instance, signal, callback, data,
      [](gpointer d, GClosure*) { delete static_cast<std::shared_ptr<Context>*>(d); },
      GConnectFlags{});
  return SignalConnection(instance, id);
}

template <class Context>
Context& context_of(gpointer data) {
  return **static_cast<std::shared_ptr<Context>*>(data);
}

}  // namespace voice_call::gst
