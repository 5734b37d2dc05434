// The call's audio engine, started on the runtime's blocking pool while the
// call connects, so that neither waits for the other. What the start gives
// waits here until the body takes it; an engine nobody took is stopped when
// the session settles the start.
#pragma once

#include <asio.hpp>
#include <memory>
#include <optional>

#include "call_privacy/control.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "platform/wakeup.hpp"
#include "voice_audio/engine/audio.hpp"

namespace voice_call {

class AudioStart {
 public:
  // Waiters on its returns run on `executor`.
  AudioStart(platform::Runtime& runtime, const asio::any_io_executor& executor);
  AudioStart(const AudioStart&) = delete;
  AudioStart& operator=(const AudioStart&) = delete;

  // Starts the engine under `control`, its frames awaited on `executor` (the
  // body's); `returned` is signalled once the start has returned. Once only.
  void begin(std::shared_ptr<call_privacy::Control> control, asio::any_io_executor executor,
             std::shared_ptr<platform::Wakeup> returned);
  // The start's result once it has returned, handed over once.
  std::optional<platform::Result<voice_audio::Audio>> take();
  // Waits for a start in progress to return (it cannot be interrupted), then
  // stops an engine that nobody took.
  asio::awaitable<void> settle();

 private:
  struct State {
    explicit State(const asio::any_io_executor& executor) : returned(executor) {}
    bool running = false;
    std::optional<platform::Result<voice_audio::Audio>> result;
    platform::Wakeup returned;
  };
  platform::Runtime& runtime_;
  std::shared_ptr<State> state_;
};

}  // namespace voice_call
