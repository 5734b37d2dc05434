/*
 * Builds a call's audio in dependency order and takes it down in a fixed order. start_controlled
 * fills an Engine step by step: sidetone and echo paths, the two sides that use them, the PipeWire
 * connection and its streams, then the queues and threads. A failing step returns early and leaves
 * the cleanup to Engine's destructor, which therefore accepts a half-filled Engine. The finished
 * Audio owns that Engine and hands out its queue ends, error slot and figures.
 */
#include "voice_audio/engine/audio.hpp"

#include <system_error>
#include <thread>

#include "platform/settings.hpp"
#include "platform/timeline.hpp"
#include "voice_audio/engine/capture_thread.hpp"
#include "voice_audio/engine/device_sides.hpp"
#include "voice_audio/engine/playback_thread.hpp"
#include "voice_audio/engine/stream_health.hpp"
#include "voice_audio/pipewire/stream.hpp"

namespace voice_audio {

namespace {

// The callable shares ownership of the stream, so a thread can still ask about it for as long as
// it keeps the callable.
StreamGone gone(std::shared_ptr<const pipewire::Stream> stream) {
  return [stream = std::move(stream)] { return stream_gone(*stream); };
}

// Runs inside a destructor, where an escaping exception would end the process; a thread that never
// started is skipped.
void join_quietly(std::thread& thread) {
  if (!thread.joinable()) return;
  try {
    thread.join();
  } catch (const std::system_error&) {
  }
}

}  // namespace

// Members are destroyed in reverse order, so the sidetone and echo paths outlast the engine's hold
// on the sides built from them.
struct Audio::Engine {
  std::shared_ptr<call_privacy::Control> control;
  std::unique_ptr<SidetonePath> sidetone;
  std::unique_ptr<EchoPath> echo;
  std::shared_ptr<CaptureSide> capture_side;
  std::shared_ptr<PlaybackSide> playback_side;
  std::shared_ptr<pipewire::Connection> connection;
  std::shared_ptr<pipewire::Stream> capture_stream;
  std::shared_ptr<pipewire::Stream> playback_stream;
  std::thread capture_thread;
  std::thread playback_thread;
  std::optional<CaptureReceiver> capture;
  std::optional<PlaybackSender> playback;
  std::shared_ptr<ErrorSlot> errors;

  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  ~Engine() {
    // From here on neither thread reports a failure: the streams go on purpose.
    // (A start that failed before its threads ran leaves the call's word alone.)
    if (capture_thread.joinable() || playback_thread.joinable()) control->stop();
    // Rung after the stop bit is set, so a capture thread waiting on the bell wakes and sees the
    // stop instead of sitting out its wait limit.
    if (capture_side) capture_side->bell.ring();
    join_quietly(capture_thread);
    join_quietly(playback_thread);
    // The data thread stops calling the sides once each stream is gone.
    capture_stream.reset();
    // The threads' own references to the streams ended with the joins above.
    playback_stream.reset();
    connection.reset();
  }
};

platform::Result<Audio> Audio::start_controlled(std::shared_ptr<call_privacy::Control> control,
                                                asio::any_io_executor executor) {
  if (call_privacy::is_stopped(control->read())) return platform::error("Audio start cancelled");

  auto engine = std::make_unique<Engine>();
  engine->control = control;
  // One reading serves both paths and the reader, so they start from the same state even if the
  // control word changes meanwhile.
  const call_privacy::Word start_word = control->read();
  engine->sidetone = std::make_unique<SidetonePath>(start_word);
  engine->echo = std::make_unique<EchoPath>(
      platform::settings().echo_cancel ? std::make_unique<echo::Canceller>() : nullptr, start_word);
  try {
    engine->capture_side = std::make_shared<CaptureSide>(control, *engine->sidetone, *engine->echo);
  } catch (const std::system_error& e) {
    return platform::error("Microphone start: " + platform::os_error_text(e.code().value()));
  }
  engine->playback_side = std::make_shared<PlaybackSide>(control, *engine->sidetone, *engine->echo);

  // A stream that changes phase, or a daemon that goes, wakes the capture
  // thread at once: it reports a stopped device without waiting for audio.
  auto connection = pipewire::Connection::open(
      [side = std::weak_ptr<CaptureSide>(engine->capture_side)] {
        // The weak reference keeps the callback from holding the side alive; a call after the side
        // has gone does nothing.
        if (auto s = side.lock()) s->bell.ring();
      });
  if (!connection) return platform::error("Microphone start: " + connection.message());
  engine->connection = std::move(*connection);
  auto capture = engine->connection->connect(pipewire::Direction::capture, *engine->capture_side,
                                             stream_quantum_samples);
  if (!capture) return platform::error("Microphone start: " + capture.message());
  engine->capture_stream = std::move(*capture);
  auto playback = engine->connection->connect(pipewire::Direction::playback,
                                              *engine->playback_side, stream_quantum_samples);
  // Here the capture stream is already connected but no thread runs, so the destructor drops the
  // stream and connection without setting the stop bit.
  if (!playback) return platform::error("Headphone start: " + playback.message());
  engine->playback_stream = std::move(*playback);

  auto [capture_sender, capture_receiver] = make_capture_queue(std::move(executor));
  auto [playback_sender, playback_receiver] = make_playback_queue();
  engine->errors = std::make_shared<ErrorSlot>();
  try {
    capture_reader::CaptureReader reader(
        std::make_unique<CaptureRingSource>(engine->capture_side, gone(engine->capture_stream)),
        start_word);
    engine->capture_thread =
        std::thread(run_capture, std::move(reader), control, std::move(capture_sender), engine->errors);
    engine->playback_thread =
        std::thread(run_playback, engine->playback_side, gone(engine->playback_stream), control,
                    std::move(playback_receiver), engine->errors);
  } catch (const std::system_error&) {
    // The engine's release stops whichever thread did start; the call's stop
    // bit it sets is the one a failed start leaves anyway.
    return platform::error("failed to spawn thread");
  }
  // Both ends are in place before an Audio exists, which is why playback() can dereference its
  // optional unchecked.
  engine->capture.emplace(std::move(capture_receiver));
  engine->playback.emplace(std::move(playback_sender));
  platform::timeline::mark("audio-started");
  return Audio(std::move(engine));
}

Audio::Audio(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}
Audio::Audio(Audio&&) noexcept = default;
// Assigning over a running engine stops it first, blocking while its threads are joined. The
// moved-from Audio holds no engine and may only be destroyed or assigned to.
Audio& Audio::operator=(Audio&&) noexcept = default;
Audio::~Audio() = default;

std::optional<CaptureReceiver> Audio::take_capture() {
  std::optional<CaptureReceiver> taken;
  if (engine_->capture) {
    taken.emplace(std::move(*engine_->capture));
    // A moved-from optional still counts as full; without this reset a second call would return a
    // receiver with no channel instead of none.
    engine_->capture.reset();
  }
  return taken;
}

PlaybackSender Audio::playback() const { return *engine_->playback; }

std::optional<std::string> Audio::error() const { return engine_->errors->read(); }

void Audio::watch_error(std::function<void()> notify) { engine_->errors->watch(std::move(notify)); }

std::shared_ptr<const ErrorSlot> Audio::error_slot() const { return engine_->errors; }

AudioFigures Audio::figures() const {
  // Cycle size and the real-time flag come from the capture stream alone. The values are read one
  // after another, not as a single snapshot.
  const auto capture = engine_->capture_stream->figures();
  return {capture.cycle_samples, capture.real_time,
          engine_->capture_side->overruns.load(), engine_->playback_side->underruns.load()};
}

}  // namespace voice_audio
