/*
 * Polls a recording in cycles: check for cancellation and the deadline, read what is waiting into
 * the running levels, then sleep so that other work on the runtime gets its turn. The recording
 * and the cancel check are passed in, and run() supplies the real microphone and the quitting
 * flag.
 */
#include "microphone_test/measure.hpp"

#include "platform/flags.hpp"
#include "platform/runtime.hpp"
#include "voice_audio/engine/microphone_recording.hpp"

namespace microphone_test {

using Clock = std::chrono::steady_clock;
using platform::error;

namespace {

class DefaultMicrophone final : public Recording {
 public:
  explicit DefaultMicrophone(std::unique_ptr<voice_audio::MicrophoneRecording> recording)
      : recording_(std::move(recording)) {}
  platform::Result<std::size_t> read(std::span<std::uint8_t> out) override {
    return recording_->read(out);
  }
  bool finished() const override { return recording_->finished(); }

 private:
  std::unique_ptr<voice_audio::MicrophoneRecording> recording_;
};

}  // namespace

asio::awaitable<platform::Result<Levels>> measure(StartRecording start,
                                                  std::function<bool()> cancelled,
                                                  Clock::duration deadline) {
  // Every way out of here drops `recording`, which stops it.
  auto recording = start();
  if (!recording) co_return error("Microphone capture could not start: " + recording.message());

  // Taken after start() has returned, so time spent opening the microphone does not count against
  // the deadline.
  const auto give_up_at = Clock::now() + deadline;
  Levels levels;
  std::uint8_t buffer[read_buffer_bytes];
  for (;;) {
    if (cancelled()) co_return error("Microphone test cancelled; capture was stopped.");
    if (Clock::now() >= give_up_at) co_return error("Microphone capture timed out; capture was stopped.");

    // The cap of 16 * 8192 = 131072 bytes, 65536 samples, makes the loop come back to the checks
    // and the pause even when data never runs out.
    for (int attempt = 0; attempt < reads_per_cycle; ++attempt) {
      auto n = (*recording)->read(buffer);
      if (!n) co_return error("Microphone capture read failed: " + n.message());
      if (*n == 0) break;
      levels.add(buffer, *n);
      // Exactly 480000 samples still pass; the check follows each read, so the overshoot is at
      // most one buffer.
      if (levels.samples > sample_ceiling) {
        co_return error("Microphone returned more audio than expected; capture was stopped.");
      }
    }
    // Ending by itself says nothing about length: a short capture is returned as a success here,
    // and microphone_status compares the count.
    if ((*recording)->finished()) co_return levels;
    co_await platform::sleep_for(cycle_pause);
  }
}

asio::awaitable<platform::Result<Levels>> run() {
  auto start = []() -> platform::Result<std::unique_ptr<Recording>> {
    auto recording = voice_audio::MicrophoneRecording::start(expected_samples);
    if (!recording) return recording.error();
    return std::unique_ptr<Recording>(std::make_unique<DefaultMicrophone>(std::move(*recording)));
  };
  co_return co_await measure(start, [] { return platform::quitting(); });
}

}  // namespace microphone_test
