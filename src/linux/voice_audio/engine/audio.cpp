/*
 * Starts and stops the audio side of a call. Captured sound runs from one tool's output pipe
 * through the capture thread into the capture queue; playback runs from its own queue through the
 * playback thread into the other tool's input pipe. Both threads share the control word, the
 * sidetone monitor and the error slot. Start-up spawns the tools, prepares the pipe, then starts
 * the threads, and builds the engine object last. Shutdown order matters: stop bit, kills, joins.
 */
#include "voice_audio/engine/audio.hpp"

#include <fcntl.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "capture_reader/capture_reader.hpp"
#include "platform/process.hpp"
#include "sidetone/monitor.hpp"
#include "voice_audio/engine/audio_tool.hpp"
#include "voice_audio/engine/capture_thread.hpp"
#include "voice_audio/engine/playback_thread.hpp"

namespace voice_audio {

namespace {

// Adds the flag to those already set. The capture thread needs it because it polls for frames and
// waits separately with a time limit; a blocking read could keep it from looking at the control
// word.
platform::Status set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return platform::os_error(errno);
  return {};
}

// Called from a destructor, where an escaping exception would end the program, so a failed join is
// swallowed.
void join_quietly(std::thread& thread) {
  if (!thread.joinable()) return;
  try {
    thread.join();
  } catch (const std::system_error&) {
  }
}

}  // namespace

// Everything that must live as long as the call. The destructor uses the control word and both
// processes unchecked, so an Engine may only be destroyed once these are filled in.
struct Audio::Engine {
  std::shared_ptr<call_privacy::Control> control;
  std::optional<platform::Child> capture_process;
  std::optional<platform::Child> playback_process;
  std::thread capture_thread;
  std::thread playback_thread;
  // Empty once take_capture() has handed the receiver to the send task.
  std::optional<CaptureReceiver> capture;
  std::optional<PlaybackSender> playback;
  std::shared_ptr<ErrorSlot> errors;

  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  ~Engine() {
    // From here on neither thread reports a failure: the kills below are ours.
    control->stop();
    // Killing the tools also unblocks a thread waiting on a pipe.
    capture_process->kill();
    playback_process->kill();
    join_quietly(capture_thread);
    join_quietly(playback_thread);
  }
};

platform::Result<Audio> Audio::start_controlled(const voice_call::Selection& selection,
                                                std::shared_ptr<call_privacy::Control> control,
                                                asio::any_io_executor executor) {
  (void)selection;
  if (call_privacy::is_stopped(control->read())) return platform::error("Audio start cancelled");

  auto capture_process = spawn_audio(true);
  if (!capture_process) return platform::error("Microphone start: " + capture_process.message());
  auto playback_process = spawn_audio(false);
  if (!playback_process) {
    capture_process->kill();
    return platform::error("Headphone start: " + playback_process.message());
  }
  if (auto s = set_nonblocking(capture_process->output().get()); !s) {
    capture_process->kill();
    playback_process->kill();
    return platform::error("Microphone pipe setup: " + s.message());
  }

  auto [capture_sender, capture_receiver] = make_capture_queue(std::move(executor));
  auto [playback_sender, playback_receiver] = make_playback_queue();
  auto errors = std::make_shared<ErrorSlot>();
  auto monitor = std::make_shared<sidetone::Monitor>();

  // Read once and given to both the reader and the thread, so they start from the same word even
  // if the control word changes meanwhile.
  const call_privacy::Word start_word = control->read();
  std::thread capture_thread;
  try {
    capture_thread =
        std::thread(run_capture,
                    capture_reader::CaptureReader(std::move(capture_process->output()), start_word),
                    start_word, control, monitor, std::move(capture_sender), errors);
  } catch (const std::system_error&) {
    return platform::error("failed to spawn thread");
  }
  std::thread playback_thread;
  try {
    playback_thread = std::thread(run_playback, std::move(playback_process->input()), control,
                                  std::move(playback_receiver), monitor, errors);
  } catch (const std::system_error&) {
    // The capture thread ends once its tool's output ends; the call's control
    // word is left alone (its failure text goes to a slot nobody reads).
    capture_process->kill();
    // Destroying a thread that is still joinable would terminate the program.
    join_quietly(capture_thread);
    return platform::error("failed to spawn thread");
  }

  // Created only after every step that can fail with an error text; an early return between here
  // and the last assignment would run the destructor on a half-filled engine.
  auto engine = std::make_unique<Engine>();
  engine->control = std::move(control);
  engine->capture_process.emplace(std::move(*capture_process));
  engine->playback_process.emplace(std::move(*playback_process));
  engine->capture_thread = std::move(capture_thread);
  engine->playback_thread = std::move(playback_thread);
  engine->capture.emplace(std::move(capture_receiver));
  engine->playback.emplace(std::move(playback_sender));
  engine->errors = std::move(errors);
  return Audio(std::move(engine));
}

// These members are defined here because destroying the unique_ptr needs the complete Engine type.
// Move assignment destroys the engine it replaces, which stops that one first.
Audio::Audio(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}
Audio::Audio(Audio&&) noexcept = default;
Audio& Audio::operator=(Audio&&) noexcept = default;
Audio::~Audio() = default;

// The receiver can be moved but not assigned, hence emplace. The reset makes a second call return
// nothing instead of a receiver without a channel.
std::optional<CaptureReceiver> Audio::take_capture() {
  std::optional<CaptureReceiver> taken;
  if (engine_->capture) {
    taken.emplace(std::move(*engine_->capture));
    engine_->capture.reset();
  }
  return taken;
}

// Hands out a copy; the engine keeps its own sender for as long as it lives.
PlaybackSender Audio::playback() const { return *engine_->playback; }

std::optional<std::string> Audio::error() const { return engine_->errors->read(); }

void Audio::watch_error(std::function<void()> notify) { engine_->errors->watch(std::move(notify)); }

std::shared_ptr<const ErrorSlot> Audio::error_slot() const { return engine_->errors; }

}  // namespace voice_audio
