#include "voice_call/media/outgoing_rtp.hpp"

#include <cstring>

namespace voice_call {

// A GLib source that is ready while packets wait; the writer wakes the
// context after queueing one.
struct OutgoingRtp::Source {
  GSource base;
  OutgoingRtp* owner;
};

OutgoingRtp::OutgoingRtp(std::uint32_t ssrc, GMainContext* context, Sink sink)
    : ssrc_(ssrc), context_(g_main_context_ref(context)), sink_(std::move(sink)) {
  // Ready by its ready time alone (GLib 2.36 and later need no prepare or check).
  static GSourceFuncs funcs = {nullptr, nullptr, &OutgoingRtp::dispatch, nullptr, nullptr, nullptr};
  source_ = g_source_new(&funcs, sizeof(Source));
  reinterpret_cast<Source*>(source_)->owner = this;
  // Made ready by the writer (ready time 0), which also wakes the context.
  g_source_set_ready_time(source_, -1);
  g_source_attach(source_, context_);
}

OutgoingRtp::~OutgoingRtp() {
  stop();
  g_main_context_unref(context_);
}

void OutgoingRtp::stop() {
  open_.store(false, std::memory_order_release);
  std::lock_guard guard(lock_);
  if (source_ == nullptr) return;
  g_source_destroy(source_);
  g_source_unref(source_);
  source_ = nullptr;
}

platform::Status OutgoingRtp::write_rtp(std::span<const std::uint8_t> packet) {
  if (!open_.load(std::memory_order_acquire) || packet.size() > max_packet) return {};
  {
    std::lock_guard guard(lock_);
    if (count_ == slots) {
      overflows_.fetch_add(1, std::memory_order_relaxed);
      return {};
    }
    Slot& slot = ring_[(head_ + count_) % slots];
    std::memcpy(slot.bytes.data(), packet.data(), packet.size());
    slot.size = packet.size();
    ++count_;
  }
  // g_source_set_ready_time is thread-safe and wakes the context when it
  // changes the time; the flag saves the call while one wake is on its way.
  if (!pending_.exchange(true, std::memory_order_acq_rel)) {
    std::lock_guard guard(lock_);
    if (source_ != nullptr) g_source_set_ready_time(source_, 0);
  }
  return {};
}

gboolean OutgoingRtp::dispatch(GSource* source, GSourceFunc, gpointer) {
  g_source_set_ready_time(source, -1);
  reinterpret_cast<Source*>(source)->owner->drain();
  return G_SOURCE_CONTINUE;
}

void OutgoingRtp::drain() {
  pending_.store(false, std::memory_order_release);
  for (;;) {
    {
      std::lock_guard guard(lock_);
      if (count_ == 0) return;
      Slot& slot = ring_[head_];
      std::memcpy(taken_.bytes.data(), slot.bytes.data(), slot.size);
      taken_.size = slot.size;
      head_ = (head_ + 1) % slots;
      --count_;
    }
    sink_({taken_.bytes.data(), taken_.size});
  }
}

}  // namespace voice_call
