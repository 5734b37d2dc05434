#include "voice_call/media/stack_warmup.hpp"

#include <pthread.h>

#include <future>
#include <system_error>
#include <thread>

#include "platform/timeline.hpp"
#include "voice_call/media/gst_handles.hpp"

namespace voice_call {

namespace {

// An element made and dropped again, which loads its plugin for good.
gst::ObjectPtr<GstElement> made(const char* factory) {
  GstElement* element = gst_element_factory_make(factory, nullptr);
  if (element == nullptr) return nullptr;
  return gst::ObjectPtr<GstElement>(GST_ELEMENT(gst_object_ref_sink(element)));
}

std::string warm_up() {
  ::pthread_setname_np(::pthread_self(), "stack-warmup");
  gst::ensure_initialized();
  // The first DTLS decoder of the process makes the certificate (and the
  // context every later connection shares).
  std::string certificate;
  if (auto decoder = made("dtlsdec")) {
    gchar* pem = nullptr;
    g_object_get(decoder.get(), "pem", &pem, nullptr);
    gst::CharPtr owned(pem);
    if (pem != nullptr) certificate = pem;
    platform::timeline::mark("certificate-ready");
  }
  // What a connection is built from, so that no call waits for a plugin to load.
  for (const char* factory : {"webrtcbin", "rtpbin", "nicesrc", "nicesink", "dtlssrtpenc",
                              "dtlssrtpdec", "appsrc", "appsink"})
    (void)made(factory);
  return certificate;
}

}  // namespace

struct StackWarmup::Thread {
  std::future<std::string> certificate;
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
  std::packaged_task<std::string()> task(warm_up);
  owner->certificate = task.get_future();
  owner->thread = std::thread(std::move(task));
  return StackWarmup(std::move(owner));
}

StackWarmup::StackWarmup(std::unique_ptr<Thread> thread) : thread_(std::move(thread)) {}
StackWarmup::~StackWarmup() = default;
StackWarmup::StackWarmup(StackWarmup&&) noexcept = default;
StackWarmup& StackWarmup::operator=(StackWarmup&&) noexcept = default;

std::string StackWarmup::wait() {
  std::string certificate = thread_->certificate.get();
  thread_->thread.join();
  return certificate;
}

}  // namespace voice_call
