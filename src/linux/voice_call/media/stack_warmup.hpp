// The process's DTLS certificate, made once while nobody waits for it. Every
// connection of the process presents it (as a browser presents one per
// session); ECDSA P-256 takes milliseconds, but the first call's offer or
// answer still need not wait for it. A call that starts before the warm-up
// has finished waits for the same certificate, never for a second one.
#pragma once

#include <memory>

#include "platform/result.hpp"
#include "voice_call/media/dtls/certificate.hpp"

namespace voice_call {

// The certificate, made by the first caller (the warm-up, or a connection if
// the process has none); later callers get the same one, or the same error.
platform::Result<std::shared_ptr<const dtls::Certificate>> process_certificate();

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

  // Waits for the warm-up to finish (once; the destructor waits otherwise):
  // the certificate, or none when it could not be made (the first call then
  // fails with the reason).
  std::shared_ptr<const dtls::Certificate> wait();

 private:
  struct Thread;
  explicit StackWarmup(std::unique_ptr<Thread> thread);
  std::unique_ptr<Thread> thread_;
};

}  // namespace voice_call
