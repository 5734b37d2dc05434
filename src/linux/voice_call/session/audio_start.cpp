#include "voice_call/session/audio_start.hpp"

namespace voice_call {

AudioStart::AudioStart(platform::Runtime& runtime, const asio::any_io_executor& executor)
    : runtime_(runtime), state_(std::make_shared<State>(executor)) {}

void AudioStart::begin(std::shared_ptr<call_privacy::Control> control,
                       asio::any_io_executor executor, std::shared_ptr<platform::Wakeup> returned) {
  if (state_->running || state_->result) return;
  state_->running = true;
  auto start = [control = std::move(control), executor] {
    return voice_audio::Audio::start_controlled(control, executor);
  };
  // Not cancellable: the start runs to its end whatever happens to the call,
  // and its result is released here or by settle().
  asio::co_spawn(
      executor,
      [](platform::Runtime& runtime, std::shared_ptr<State> state, decltype(start) start,
         std::shared_ptr<platform::Wakeup> returned) -> asio::awaitable<void> {
        auto started = co_await runtime.run_blocking(std::move(start));
        state->result.emplace(std::move(started));
        state->running = false;
        state->returned.signal();
        if (returned) returned->signal();
      }(runtime_, state_, std::move(start), std::move(returned)),
      asio::detached);
}

std::optional<platform::Result<voice_audio::Audio>> AudioStart::take() {
  if (state_->running) return std::nullopt;
  return std::exchange(state_->result, std::nullopt);
}

asio::awaitable<void> AudioStart::settle() {
  while (state_->running)
    co_await state_->returned.wait_until(std::chrono::steady_clock::time_point::max());
  state_->result.reset();
}

}  // namespace voice_call
