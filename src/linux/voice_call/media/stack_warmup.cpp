#include "voice_call/media/stack_warmup.hpp"

#include <pthread.h>

#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/timeline.hpp"

namespace voice_call {

namespace {

using CertificateResult = platform::Result<std::shared_ptr<const dtls::Certificate>>;

std::shared_ptr<const dtls::Certificate> warm_up() {
  ::pthread_setname_np(::pthread_self(), "stack-warmup");
  auto made = process_certificate();
  if (!made) return nullptr;
  platform::timeline::mark("certificate-ready");
  return *made;
}

}  // namespace

CertificateResult process_certificate() {
  static std::once_flag once;
  static std::optional<CertificateResult> made;
  std::call_once(once, [] { made.emplace(dtls::Certificate::generate()); });
  return *made;
}

struct StackWarmup::Thread {
  std::future<std::shared_ptr<const dtls::Certificate>> certificate;
  std::thread thread;

  ~Thread() {
    if (!thread.joinable()) return;
    try {
      thread.join();
    } catch (const std::system_error&) {
      // join cannot fail for a joinable thread that is not this one
    }
  }
};

StackWarmup StackWarmup::start() {
  auto owner = std::make_unique<Thread>();
  std::packaged_task<std::shared_ptr<const dtls::Certificate>()> task(warm_up);
  owner->certificate = task.get_future();
  owner->thread = std::thread(std::move(task));
  return StackWarmup(std::move(owner));
}

StackWarmup::StackWarmup(std::unique_ptr<Thread> thread) : thread_(std::move(thread)) {}
StackWarmup::~StackWarmup() = default;
StackWarmup::StackWarmup(StackWarmup&&) noexcept = default;
StackWarmup& StackWarmup::operator=(StackWarmup&&) noexcept = default;

std::shared_ptr<const dtls::Certificate> StackWarmup::wait() {
  auto certificate = thread_->certificate.get();
  thread_->thread.join();
  return certificate;
}

}  // namespace voice_call
