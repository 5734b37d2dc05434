// The one thread that carries a call's network: a GLib main context run by a
// thread named "call-net". libnice's sockets and timers, the DTLS handshake
// and SRTP all run on it, so nothing of the call's network needs a lock of
// its own, and a packet costs one wake-up.
#pragma once

#include <glib.h>

#include <functional>
#include <thread>

namespace voice_call::ice {

class NetLoop {
 public:
  // Starts the thread; its context is ready for sources at once.
  NetLoop();
  // Stops the loop if stop() has not, and joins the thread.
  ~NetLoop();
  NetLoop(const NetLoop&) = delete;
  NetLoop& operator=(const NetLoop&) = delete;

  GMainContext* context() const { return context_; }
  // Runs `work` on the loop thread (at once when called there). For the
  // control path: each call allocates.
  void invoke(std::function<void()> work) const;
  // Leaves the loop once it has run what was invoked before; `last` runs on
  // the loop thread after that, with no more sources dispatched.
  void stop(std::function<void()> last = {});
  void join();
  bool on_loop_thread() const;

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::function<void()> last_;
  std::thread thread_;
};

// A GLib source that owns its reference: destroyed (never dispatched again)
// when released. Only the loop thread may reset one that is attached.
class SourceHandle {
 public:
  SourceHandle() = default;
  explicit SourceHandle(GSource* source) : source_(source) {}
  ~SourceHandle() { reset(); }
  SourceHandle(SourceHandle&& other) noexcept : source_(other.source_) { other.source_ = nullptr; }
  SourceHandle& operator=(SourceHandle&& other) noexcept {
    if (this != &other) {
      reset();
      source_ = other.source_;
      other.source_ = nullptr;
    }
    return *this;
  }
  SourceHandle(const SourceHandle&) = delete;
  SourceHandle& operator=(const SourceHandle&) = delete;

  void reset() {
    if (source_ == nullptr) return;
    g_source_destroy(source_);
    g_source_unref(source_);
    source_ = nullptr;
  }
  explicit operator bool() const { return source_ != nullptr; }

 private:
  GSource* source_ = nullptr;
};

// A one-shot timer on `context` after `delay_ms` that calls `fire` (a plain
// function of the owner, which outlives the handle).
SourceHandle start_timer(GMainContext* context, unsigned delay_ms, GSourceFunc fire, void* data);

}  // namespace voice_call::ice
