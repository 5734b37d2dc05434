// The WebRTC stack made ready for the first call while nobody waits for it:
// GStreamer initialised, the plugins a connection is built from loaded, and
// the process's DTLS certificate made. GStreamer makes that certificate
// (RSA-2048: 0.1-0.5 s here, once 1.2 s) when the process's first DTLS element
// appears and every connection of the process presents it, so without this
// the first call's offer or answer would wait for it. A call that starts
// before the warm-up has finished waits inside the stack for the same
// certificate, never for a second one.
#pragma once

#include <memory>
#include <string>

namespace voice_call {

class StackWarmup {
 public:
  // Starts the warm-up on a thread of its own and returns at once.
  static StackWarmup start();
  // Waits for the thread, if wait() has not.
  ~StackWarmup();
  StackWarmup(StackWarmup&&) noexcept;
  StackWarmup& operator=(StackWarmup&&) noexcept;
  StackWarmup(const StackWarmup&) = delete;
  StackWarmup& operator=(const StackWarmup&) = delete;

  // Waits for the warm-up to finish (once; the destructor waits otherwise).
  // The certificate as PEM (GStreamer's own certificate carries no key in
  // it), or empty when the stack could not be prepared: the first call then
  // fails with the stack's own reason.
  std::string wait();

 private:
  struct Thread;
  explicit StackWarmup(std::unique_ptr<Thread> thread);
  std::unique_ptr<Thread> thread_;
};

}  // namespace voice_call
