#include "voice_call/media/ice/net_loop.hpp"

#include <pthread.h>

#include <atomic>
#include <memory>
#include <system_error>

namespace voice_call::ice {

namespace {

// GLib hands the work to the loop thread under its own locks, which the
// thread sanitizer cannot see; `handed` gives it an ordering it can (a
// release when queued, an acquire when run or freed).
struct Work {
  explicit Work(std::function<void()> f) : run(std::move(f)) {
    handed.store(true, std::memory_order_release);
  }
  static Work& from(gpointer data) {
    auto& work = *static_cast<Work*>(data);
    (void)work.handed.load(std::memory_order_acquire);
    return work;
  }
  std::function<void()> run;
  std::atomic<bool> handed{false};
};

gboolean run_work(gpointer data) {
  Work::from(data).run();
  return G_SOURCE_REMOVE;
}

void free_work(gpointer data) { delete &Work::from(data); }

}  // namespace

NetLoop::NetLoop()
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  thread_ = std::thread([this] {
    ::pthread_setname_np(::pthread_self(), "call-net");
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    if (last_) last_();
    // Whatever is still attached (timers, the agent's sockets once it is
    // released) is released with the context, never dispatched.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
  });
}

NetLoop::~NetLoop() {
  if (thread_.joinable()) {
    stop();
    join();
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void NetLoop::invoke(std::function<void()> work) const {
  g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, run_work, new Work(std::move(work)),
                             free_work);
}

void NetLoop::stop(std::function<void()> last) {
  invoke([this, last = std::move(last)]() mutable {
    last_ = std::move(last);
    g_main_loop_quit(loop_);
  });
}

void NetLoop::join() {
  if (!thread_.joinable() || on_loop_thread()) return;
  try {
    thread_.join();
  } catch (const std::system_error&) {
    // join cannot fail for a joinable thread that is not this one
  }
}

bool NetLoop::on_loop_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

SourceHandle start_timer(GMainContext* context, unsigned delay_ms, GSourceFunc fire, void* data) {
  GSource* source = g_timeout_source_new(delay_ms);
  g_source_set_callback(source, fire, data, nullptr);
  g_source_attach(source, context);
  return SourceHandle(source);
}

}  // namespace voice_call::ice
