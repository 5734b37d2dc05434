/*
 * Runs audio streams over one PipeWire connection and tells their owner how they stand. The loop
 * thread delivers state changes and errors, which become a phase, its start time and a lost flag;
 * the data thread passes each buffer to the stream's handler; other threads read the results
 * through atomics. Streams are made and destroyed under the loop's lock. Each one shares ownership
 * of the connection's state, so the loop outlives them, and the last hold on that state must be
 * let go without the lock.
 */
#include "voice_audio/pipewire/stream.hpp"

#include <pipewire/pipewire.h>
#include <pthread.h>
#include <sched.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

#include "platform/result.hpp"
#include "platform/thread_timing.hpp"

namespace voice_audio::pipewire {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t rate_hz = 48000;

void initialize_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    pw_init(nullptr, nullptr);
    // Its warnings (no real-time priority granted, for one) are not ours to
    // show: the event stream is the only report.
    pw_log_set_level(SPA_LOG_LEVEL_ERROR);
  });
}

// Holds the loop's lock; every call into PipeWire from our threads needs it.
class LoopLock {
 public:
  explicit LoopLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
  ~LoopLock() { pw_thread_loop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pw_thread_loop* loop_;
};

Clock::rep now_ticks() { return Clock::now().time_since_epoch().count(); }

}  // namespace

const char* to_string(StreamPhase phase) {
  switch (phase) {
    case StreamPhase::connecting: return "connecting";
    case StreamPhase::linked: return "linked";
    case StreamPhase::unlinked: return "unlinked";
    case StreamPhase::failed: return "failed";
  }
  return "unknown";
}

struct Connection::Impl {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook core_listener{};
  pw_core_events core_events{};
  std::function<void()> on_change;
  std::atomic<bool> lost{false};

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Also clears up after an open that failed halfway, hence the null checks. Stopping comes first:
  // once the loop's thread is joined, it can run no callback on this object while the core, the
  // context and the loop are taken down in that order.
  ~Impl() {
    if (loop != nullptr) pw_thread_loop_stop(loop);  // without the lock, as it joins
    if (core != nullptr) {
      spa_hook_remove(&core_listener);
      pw_core_disconnect(core);
    }
    if (context != nullptr) pw_context_destroy(context);
    if (loop != nullptr) pw_thread_loop_destroy(loop);
  }

  static void on_error(void* data, std::uint32_t id, int, int res, const char*) {
    auto* self = static_cast<Impl*>(data);
    // The daemon went away (or refused us for good): every stream is gone.
    if (id == PW_ID_CORE && res == -EPIPE) {
      // Set before the callback, so an owner who asks for a stream's phase from within it already
      // gets failed.
      self->lost.store(true);
      if (self->on_change) self->on_change();
    }
  }
};

struct Stream::Impl {
  std::shared_ptr<Connection::Impl> connection;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  pw_stream_events events{};
  Direction direction = Direction::capture;
  StreamHandler* handler = nullptr;
  std::atomic<StreamPhase> phase{StreamPhase::connecting};
  std::atomic<Clock::rep> phase_since{now_ticks()};
  std::atomic<std::uint32_t> cycle_samples{0};
  std::atomic<int> policy{-1};

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Repeating the current phase changes nothing, so the time in it counts from when it was first
  // entered. Both values are stored before on_change runs, so it can read them.
  void set_phase(StreamPhase next) {
    if (phase.exchange(next) == next) return;
    phase_since.store(now_ticks());
    if (connection->on_change) connection->on_change();
  }

  static void on_state_changed(void* data, pw_stream_state, pw_stream_state state, const char*) {
    auto* self = static_cast<Impl*>(data);
    switch (state) {
      case PW_STREAM_STATE_STREAMING: self->set_phase(StreamPhase::linked); break;
      case PW_STREAM_STATE_PAUSED:
        // A stream can pause before its first link too. It then stays connecting, timed from its
        // creation, so the longer limit for a first link applies; only after it has streamed does
        // a pause mean unlinked.
        if (self->phase.load() != StreamPhase::connecting) self->set_phase(StreamPhase::unlinked);
        break;
      case PW_STREAM_STATE_CONNECTING: break;
      case PW_STREAM_STATE_UNCONNECTED:
      case PW_STREAM_STATE_ERROR: self->set_phase(StreamPhase::failed); break;
    }
  }

  // On the data thread: no locks, no allocation, no logging.
  static void on_process(void* data) {
    auto* self = static_cast<Impl*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream);
    if (buffer == nullptr) return;
    spa_data& d = buffer->buffer->datas[0];
    if (d.data != nullptr) {
      pw_time time{};
      if (pw_stream_get_time_n(self->stream, &time, sizeof time) == 0 && time.rate.denom != 0) {
        // The delay comes in ticks of time.rate: 441 ticks of 1/44100 s give 441 * 48000 / 44100 =
        // 480 samples. The clamp below turns a negative delay into 0 and stops at 1048576 samples,
        // about 22 s, so the narrowing cast cannot wrap.
        const std::int64_t delay = time.delay * std::int64_t{rate_hz} * time.rate.num / time.rate.denom;
        self->handler->device_delay(static_cast<std::uint32_t>(std::clamp<std::int64_t>(delay, 0, 1 << 20)));
      }
      auto* base = static_cast<std::uint8_t*>(d.data);
      std::size_t count = 0;
      if (self->direction == Direction::capture) {
        // Both values are held within maxsize so the span stays inside the mapped memory: with
        // maxsize 4096, offset 4000 and size 200, 96 bytes or 48 samples remain.
        const std::uint32_t offset = std::min(d.chunk->offset, d.maxsize);
        const std::uint32_t size = std::min(d.chunk->size, d.maxsize - offset);
        count = size / sizeof(std::int16_t);
        self->handler->process({reinterpret_cast<std::int16_t*>(base + offset), count});
      } else {
        count = d.maxsize / sizeof(std::int16_t);
        // The request counts frames, which equal samples in mono; 0 means no preference, and the
        // whole buffer is filled. An 8192-byte buffer has room for 4096 samples, but a request for
        // 256 makes the handler fill 256 and the chunk report 512 bytes.
        if (buffer->requested != 0) count = std::min<std::size_t>(count, buffer->requested);
        self->handler->process({reinterpret_cast<std::int16_t*>(base), count});
        d.chunk->offset = 0;
        d.chunk->stride = sizeof(std::int16_t);
        d.chunk->size = static_cast<std::uint32_t>(count * sizeof(std::int16_t));
      }
      self->cycle_samples.store(static_cast<std::uint32_t>(count), std::memory_order_relaxed);
      if (self->policy.load(std::memory_order_relaxed) < 0) {
        // Once, on the data thread itself: without real-time priority, a
        // short slice gets it woken in time for each cycle. The name tells
        // it apart from the thread that happened to start the connection.
        ::pthread_setname_np(::pthread_self(), "audio-data");
        (void)platform::request_short_slice(platform::audio_thread_slice);
        self->policy.store(::sched_getscheduler(0), std::memory_order_relaxed);
      }
    }
    // Always handed back: a stream that keeps a buffer cannot be torn down.
    pw_stream_queue_buffer(self->stream, buffer);
  }
};

Stream::Stream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The listener goes first, so tearing the stream down reports no phase change. The lock is
// released when this body ends, before impl_ is freed: that may drop the last hold on the
// connection, whose destructor has to stop the loop unlocked.
Stream::~Stream() {
  LoopLock lock(impl_->connection->loop);
  spa_hook_remove(&impl_->listener);
  pw_stream_destroy(impl_->stream);
}

StreamPhase Stream::phase() const {
  // The stream's own phase may still say linked when the daemon has gone, so the connection's flag
  // overrides it.
  if (impl_->connection->lost.load()) return StreamPhase::failed;
  return impl_->phase.load();
}

Clock::duration Stream::in_phase_for() const {
  return Clock::now() - Clock::time_point(Clock::duration(impl_->phase_since.load()));
}

StreamFigures Stream::figures() const {
  const int policy = impl_->policy.load();
  return {impl_->cycle_samples.load(), policy == SCHED_FIFO || policy == SCHED_RR};
}

Connection::Connection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() = default;

platform::Result<std::shared_ptr<Connection>> Connection::open(std::function<void()> on_change) {
  initialize_library();
  auto impl = std::make_shared<Impl>();
  // Stored before the loop starts, because on_error and set_phase read it on the loop's thread.
  impl->on_change = std::move(on_change);
  impl->loop = pw_thread_loop_new("audio-pw", nullptr);
  if (impl->loop == nullptr) return platform::os_error(errno);
  // The variant of the client configuration that asks for real-time
  // scheduling of the data thread where the system grants it.
  impl->context = pw_context_new(pw_thread_loop_get_loop(impl->loop),
                                 pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
  if (impl->context == nullptr) return platform::os_error(errno);
  if (pw_thread_loop_start(impl->loop) < 0) return platform::os_error(errno);

  // Declared after impl, so an early return unlocks before impl's destructor stops the loop. Held
  // until the listener is in place, so the loop cannot dispatch an error event before it can be
  // heard.
  LoopLock lock(impl->loop);
  impl->core = pw_context_connect(impl->context, nullptr, 0);
  if (impl->core == nullptr) {
    const int error = errno;
    if (error == EHOSTDOWN || error == ECONNREFUSED || error == ENOENT)
      return platform::error(no_server_text);
    return platform::os_error(error);
  }
  impl->core_events.version = PW_VERSION_CORE_EVENTS;
  impl->core_events.error = &Impl::on_error;
  pw_core_add_listener(impl->core, &impl->core_listener, &impl->core_events, impl.get());
  return std::shared_ptr<Connection>(new Connection(std::move(impl)));
}

platform::Result<std::unique_ptr<Stream>> Connection::connect(Direction direction,
                                                              StreamHandler& handler,
                                                              std::uint32_t quantum_samples) {
  const bool capture = direction == Direction::capture;
  auto impl = std::make_unique<Stream::Impl>();
  impl->connection = impl_;
  impl->direction = direction;
  impl->handler = &handler;
  impl->events.version = PW_VERSION_STREAM_EVENTS;
  impl->events.state_changed = &Stream::Impl::on_state_changed;
  impl->events.process = &Stream::Impl::on_process;

  // A quantum of 256 asks for "256/48000", a cycle of about 5.3 ms.
  const std::string latency = std::to_string(quantum_samples) + "/" + std::to_string(rate_hz);
  LoopLock lock(impl_->loop);
  // No target: the session manager links the stream to the desktop's default
  // device and moves it when that changes.
  pw_properties* props = pw_properties_new(
      PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, capture ? "Capture" : "Playback",
      PW_KEY_MEDIA_ROLE, "Communication", PW_KEY_NODE_LATENCY, latency.c_str(), PW_KEY_NODE_NAME,
      capture ? "quorbit-capture" : "quorbit-playback", PW_KEY_APP_NAME, "Quorbit", nullptr);
  impl->stream = pw_stream_new(impl_->core, capture ? "call capture" : "call playback", props);
  if (impl->stream == nullptr) return platform::os_error(errno);
  pw_stream_add_listener(impl->stream, &impl->listener, &impl->events, impl.get());

  // This is the one format offered, and on_process relies on it when it counts 16-bit mono
  // samples. The built parameter lies in pod_space, which has to last until pw_stream_connect
  // returns.
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_S16_LE;
  info.rate = rate_hz;
  info.channels = 1;
  info.position[0] = SPA_AUDIO_CHANNEL_MONO;
  std::uint8_t pod_space[1024];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, pod_space, sizeof pod_space);
  const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
  // MAP_BUFFERS gives on_process memory it can reach through d.data; RT_PROCESS has it called on
  // the data thread instead of the loop's.
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                  PW_STREAM_FLAG_MAP_BUFFERS |
                                                  PW_STREAM_FLAG_RT_PROCESS);
  if (int res = pw_stream_connect(impl->stream, capture ? PW_DIRECTION_INPUT : PW_DIRECTION_OUTPUT,
                                  PW_ID_ANY, flags, params, 1);
      res < 0) {
    // Stream::Impl does not destroy its pw_stream, so that is done here, still under the lock. The
    // error is the negated result, not errno.
    spa_hook_remove(&impl->listener);
    pw_stream_destroy(impl->stream);
    return platform::os_error(-res);
  }
  return std::unique_ptr<Stream>(new Stream(std::move(impl)));
}

}  // namespace voice_audio::pipewire
